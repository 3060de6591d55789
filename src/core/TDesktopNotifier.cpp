#include "core/TDesktopNotifier.h"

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
    QDBusConnection bus = connection();
    if (!bus.isConnected()) {
        Q_EMIT finished(false);
        return;
    }

    const QString summary = name.trimmed().isEmpty() ? number : name;
    // Servers that take markup in the body would read a number holding "<" or "&" as markup.
    const QString body = summary == number ? QString() : number.toHtmlEscaped();
    QVariantMap hints;
    if (picture.isValid())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(picture));

    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    message << QStringLiteral("Ringtell") << m_lastId << QString() << summary << body
            << QStringList() << hints << qint32(-1);

    ++m_pending;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                --m_pending;
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isError()) {
                    Q_EMIT finished(false);
                    return;
                }
                m_lastId = reply.value();
                Q_EMIT finished(true);
            });
}
