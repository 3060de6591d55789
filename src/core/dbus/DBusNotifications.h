#pragma once
/**
 * The desktop's notification server reached over D-Bus: the NotificationBus of the D-Bus
 * module. The call is asynchronous and nothing waits for it.
 */
#include "core/NotificationBus.h"

#include <QDBusConnection>

class DBusNotifications : public NotificationBus
{
public:
    /** The bus at address, or the session bus for an empty one. */
    explicit DBusNotifications(const QString& address);
    ~DBusNotifications() override;

    bool isConnected() override;
    void notify(const QString& summary, const QString& body, const TRawImage& picture,
                uint replacesId, QObject* context,
                std::function<void(std::optional<uint>)> done) override;

private:
    /** The name of a connection of its own to an address; empty for the session bus. */
    QString m_connectionName;
    QDBusConnection m_connection;
};
