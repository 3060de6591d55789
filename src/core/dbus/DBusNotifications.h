#pragma once
/**
 * The desktop's notification server reached over D-Bus: the NotificationBus of the D-Bus
 * module. The call is asynchronous and nothing waits for it.
 */
#include "core/NotificationBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

/** Hears the server's ActionInvoked signal (D-Bus signals reach named slots only). */
class NotificationActions : public QObject
{
    Q_OBJECT
public:
    NotificationActions(QObject* context, std::function<void(uint, const QString&)> onAction)
        : m_context(context), m_onAction(std::move(onAction))
    {}

public Q_SLOTS:
    void invoked(uint id, const QString& action)
    {
        if (m_context)
            m_onAction(id, action);
    }

private:
    QPointer<QObject> m_context;
    std::function<void(uint, const QString&)> m_onAction;
};

class DBusNotifications : public NotificationBus
{
public:
    /** The bus at address, or the session bus for an empty one. */
    explicit DBusNotifications(const QString& address);
    ~DBusNotifications() override;

    bool isConnected() override;
    void notify(const QString& summary, const QString& body, const TRawImage& picture,
                const QStringList& actions, uint replacesId, QObject* context,
                std::function<void(std::optional<uint>)> done) override;
    void listenForActions(QObject* context,
                          std::function<void(uint id, const QString& action)> onAction) override;

private:
    std::unique_ptr<NotificationActions> m_actions;
    /** The name of a connection of its own to an address; empty for the session bus. */
    QString m_connectionName;
    QDBusConnection m_connection;
};
