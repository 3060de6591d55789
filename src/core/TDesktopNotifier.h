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
 * click on it (its default action) is told by activated().
 */
#include "core/TRawImage.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <QVariantMap>

#include <functional>
#include <optional>

class TDesktopNotifier : public QObject
{
    Q_OBJECT

public:
    /** Uses the session bus, looked up at the first notification. */
    explicit TDesktopNotifier(QObject* parent = nullptr);
    /** Uses the given bus connection. */
    explicit TDesktopNotifier(const QDBusConnection& connection, QObject* parent = nullptr);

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

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);

private:
    QDBusConnection connection();
    /** Sends one notification; done gets the server's id, or nothing when none showed it. */
    void send(uint replaces, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints,
              std::function<void(std::optional<uint> id)> done);

    std::optional<QDBusConnection> m_connection;
    /** The server's id of the last notification shown; the next one replaces it. */
    uint m_lastId = 0;
    bool m_listening = false;
    int m_pending = 0;
};
