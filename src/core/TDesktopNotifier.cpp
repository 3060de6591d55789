#include "core/TDesktopNotifier.h"

#include "language/Clanguage.h"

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

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent)
{
    qDBusRegisterMetaType<TRawImage>();
}

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    qDBusRegisterMetaType<TRawImage>();
}

QDBusConnection TDesktopNotifier::connection()
{
    if (!m_connection)
        m_connection = QDBusConnection::sessionBus();
    return *m_connection;
}

void TDesktopNotifier::Notify(const QString& name, const QString& number, const TRawImage& picture)
{
    const QString summary = name.trimmed().isEmpty() ? number : name;
    // Servers that take markup in the body would read a number holding "<" or "&" as markup.
    const QString body = summary == number ? QString() : number.toHtmlEscaped();
    QVariantMap hints;
    if (picture.isValid())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(picture));
    // A click on the bubble shows the caller.
    const QStringList actions{QStringLiteral("default"),
                              LanguageText(QStringLiteral("msgShowCaller"))};
    send(m_lastId, summary, body, actions, hints, [this](std::optional<uint> id) {
        if (id)
            m_lastId = *id;
        Q_EMIT finished(id.has_value());
    });
}

void TDesktopNotifier::NotifyText(const QString& text, std::function<void(bool)> done)
{
    send(0, text, QString(), {}, {}, [done = std::move(done)](std::optional<uint> id) {
        if (done)
            done(id.has_value());
    });
}

void TDesktopNotifier::send(uint replaces, const QString& summary, const QString& body,
                            const QStringList& actions, const QVariantMap& extraHints,
                            std::function<void(std::optional<uint>)> done)
{
    QDBusConnection bus = connection();
    if (!bus.isConnected()) {
        done(std::nullopt);
        return;
    }
    if (!m_listening) {
        m_listening = bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                                  SLOT(onActionInvoked(uint, QString)));
    }
    // The program's icon and desktop entry let the server show whose bubble it is.
    QVariantMap hints = extraHints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ringtell"));
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    message << QStringLiteral("Ringtell") << replaces << QStringLiteral("ringtell") << summary
            << body << actions << hints << qint32(-1);

    ++m_pending;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                --m_pending;
                const QDBusPendingReply<uint> reply = *call;
                done(reply.isError() ? std::nullopt : std::optional<uint>(reply.value()));
            });
}

void TDesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    if (id == m_lastId && action == QLatin1String("default"))
        Q_EMIT activated();
}
