#pragma once
/**
 * One conversation with an application on a D-Bus bus, the BusLink of the D-Bus module:
 * open it with a bus name and an object path, set properties ("poke"), call methods
 * ("execute"), close it.
 *
 *     TDBusLink link;
 *     if (link.Open(QStringLiteral("org.freedesktop.Notifications"),
 *                   QStringLiteral("/org/freedesktop/Notifications"))) {
 *         link.Execute(QStringLiteral(
 *             "org.freedesktop.Notifications.Notify \"Ringtell\" 0 \"\" \"Doe\" \"555\" [] {}
 * 5000")); link.Close();
 *     }
 *
 * A command is "interface.member" followed by its arguments, written as text and separated
 * by blanks; an argument that holds blanks goes in double quotes, in which a doubled quote
 * stands for one. Each argument is converted to the type the method declares in the
 * object's introspection data (strings, object paths, signatures, booleans, integers of
 * every size, doubles, variants holding a string, "[]" an empty array of any simple type,
 * "{}" an empty dictionary). A method that is not described there gets every argument as
 * a string; a command whose arguments do not fit what is declared is not sent.
 *
 * Properties and calls are sent without waiting for their answers; nothing reports whether
 * the application took them. Every wait of this class is asynchronous with the event loop
 * running, so the application may even live in this process on another connection.
 */
#include "links/BusLink.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QDBusPendingCall;

class TDBusLink : public BusLink
{
public:
    explicit TDBusLink(const QDBusConnection& connection = QDBusConnection::sessionBus());

    bool Open(const QString& service, const QString& path) override;
    bool IsOpen() const { return m_open; }
    bool Poke(const QString& location, const QString& data) override;
    bool Execute(const QString& command) override;
    void Close() override;

    /** The object path a link's topic names, or empty when it names none. */
    static QString ObjectPathOf(const QString& topic);
    /** The arguments of a command line's argument text, unquoted. */
    static QStringList SplitArguments(const QString& text);
    /** text as a value of the D-Bus type signature; nothing when it does not fit. */
    static std::optional<QVariant> Convert(const QString& text, const QString& signature);

    /** Longest wait for the bus or the application to answer (activation included). */
    static constexpr int AnswerTimeout = 25000;

private:
    struct Interface
    {
        QHash<QString, QStringList> methods; // member -> types of the in-arguments
        QHash<QString, QString> properties;  // property -> type
    };

    /** The reply of a call, waited for with the event loop running; nothing on error or timeout. */
    std::optional<QList<QVariant>> await(QDBusPendingCall call);
    void introspect();

    QDBusConnection m_connection;
    QString m_service;
    QString m_path;
    bool m_open = false;
    bool m_introspected = false;
    QHash<QString, Interface> m_interfaces;
};
