/*
 * Sends desktop notifications to the org.freedesktop.Notifications service, either on the session
 * bus or on a connection of its own to a given address, and passes the server's ActionInvoked
 * signals on to a callback. notify builds a Notify method call, sends it without waiting, and
 * hands the returned id, or nothing on error, to done through a watcher that context owns.
 * listenForActions puts a NotificationActions object between the bus and the callback, and that
 * object forwards signals only while its context lives. The streaming operators carry TRawImage as
 * the image-data structure, and the constructor registers that type.
 */
#include "core/dbus/DBusNotifications.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

/** The "image-data" hint's structure (iiibiiay). */
QDBusArgument& operator<<(QDBusArgument& argument, const TRawImage& image)
{
    // The fields go out in the order of the signature, and the reading operator must take them
    // back in the same order.
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TRawImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

namespace {

// The service name is also used as the interface name when Notify is called and when ActionInvoked
// is connected.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

QString connectionNameFor(const QString& address)
{
    // An empty name stands for the session bus, so the destructor leaves that shared connection
    // open.
    return address.isEmpty() ? QString() : QStringLiteral("ringtell-notifications ") + address;
}

} // namespace

// m_connectionName is declared before m_connection, so it is already set when connectToBus reads
// it here.
DBusNotifications::DBusNotifications(const QString& address)
    : m_connectionName(connectionNameFor(address)),
      m_connection(address.isEmpty() ? QDBusConnection::sessionBus()
                                     : QDBusConnection::connectToBus(address, m_connectionName))
{
    // The type must be registered before a hint holding a TRawImage can be marshalled.
    qDBusRegisterMetaType<TRawImage>();
}

DBusNotifications::~DBusNotifications()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool DBusNotifications::isConnected()
{
    return m_connection.isConnected();
}

void DBusNotifications::notify(const QString& summary, const QString& body,
                               const TRawImage& picture, const QStringList& actions,
                               uint replacesId, QObject* context,
                               std::function<void(std::optional<uint>)> done)
{
    QVariantMap hints;
    // The image-data hint is sent only for a valid picture.
    if (picture.isValid())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(picture));
    // The program's icon and desktop entry let the server show whose bubble it is.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ringtell"));

    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // The arguments are the application name, the id to replace, the icon, summary, body, actions,
    // hints and the expiry, where -1 leaves the timeout to the server.
    message << QStringLiteral("Ringtell") << replacesId << QStringLiteral("ringtell") << summary
            << body << actions << hints << qint32(-1);

    // The watcher belongs to context, so if context is destroyed first, the watcher goes with it
    // and done is never called.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* call) {
                         // The watcher is inside its own signal here, so it is deleted later
                         // rather than at once.
                         call->deleteLater();
                         const QDBusPendingReply<uint> reply = *call;
                         // An error reply, such as no server answering, gives std::nullopt.
                         if (reply.isError())
                             done(std::nullopt);
                         else
                             done(reply.value());
                     });
}

void DBusNotifications::listenForActions(
    QObject* context, std::function<void(uint id, const QString& action)> onAction)
{
    // A second call replaces the earlier receiver and its callback.
    m_actions = std::make_unique<NotificationActions>(context, std::move(onAction));
    m_connection.connect(service, path, service, QStringLiteral("ActionInvoked"), m_actions.get(),
                         SLOT(invoked(uint, QString)));
}

// The unmangled name lets a loader look this factory up, and the caller owns the object it
// returns.
extern "C" Q_DECL_EXPORT NotificationBus* ringtellNewNotificationBus(const QString& address)
{
    return new DBusNotifications(address);
}
