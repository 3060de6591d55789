#pragma once
/**
 * Tells the desktop about a call through its notification server
 * (org.freedesktop.Notifications on the session bus), with the caller's name, number and
 * picture:
 *
 *     TDesktopNotifier notifier;
 *     notifier.Notify(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), picture);
 *
 * The call is asynchronous and nothing waits for it: without a session bus, or with no
 * notification server on it, the call fails quietly and the program goes on as before.
 * A notification replaces the one of the call before it, so a series of calls leaves
 * one bubble, not a pile of them. It carries the program's icon and desktop entry, and a
 * click on it (its default action) is told by activated(). The bus is reached through
 * the D-Bus module, loaded at the first notification; a module that cannot be loaded is
 * logged once.
 */
#include "core/TRawImage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class NotificationBus;

class TDesktopNotifier : public QObject
{
    Q_OBJECT

public:
    /** Uses the session bus, looked up at the first notification. */
    explicit TDesktopNotifier(QObject* parent = nullptr);
    /** Uses the bus at address, a D-Bus address such as "unix:path=/run/bus". */
    explicit TDesktopNotifier(const QString& address, QObject* parent = nullptr);
    ~TDesktopNotifier() override;

    /**
     * Shows name as the notification's summary and number as its body; a name that is empty
     * leaves the number alone in the summary. An invalid picture is left out.
     */
    void Notify(const QString& name, const QString& number, const TRawImage& picture);
    /**
     * A short message of the program's own (a caller saved); done is told whether a
     * server showed it, so that the caller can say it another way.
     */
    void NotifyText(const QString& text, std::function<void(bool shown)> done = {});

    /** Notifications sent and not answered yet. */
    int pending() const { return m_pending; }

Q_SIGNALS:
    /** A notification was shown (true) or could not be: no bus, no server, refused. */
    void finished(bool shown);
    /** The person clicked the call's notification: they want to see the caller. */
    void activated();

private:
    /** The bus, opened at the first call; nullptr when the D-Bus module is missing. */
    NotificationBus* bus();

    QString m_address;
    std::unique_ptr<NotificationBus> m_bus;
    bool m_unavailable = false;
    /** The server's id of the last notification shown; the next one replaces it. */
    uint m_lastId = 0;
    int m_pending = 0;
};
