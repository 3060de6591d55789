/*
 * Implements BusLink over D-Bus: Open names a service and object, Poke sets a property and Execute
 * calls a method, both without waiting for a reply. Open checks that the service has an owner on
 * the bus, asking the bus to start it when not, and only then marks the link open; Close clears
 * that and the cached introspection. The first Poke or Execute after Open introspects the object
 * once. It keeps, per interface, each method's input argument types and each property's type,
 * which Convert uses to turn the user's text into typed values. Calls to the bus daemon and to
 * Introspect are awaited with a nested event loop bounded by AnswerTimeout.
 */
#include "links/dbus/TDBusLink.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <QXmlStreamReader>

#include <limits>

namespace {

// The message bus's own service name and object path; busService also serves as the interface of
// NameHasOwner and StartServiceByName.
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isPathChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool isObjectPath(const QString& path)
{
    // Example: "/" and "/org/Ex_1" pass. "/org//x", "/org/" and "/a-b" fail, because elements hold
    // only letters, digits and underscores and may not be empty.
    if (path == QLatin1String("/"))
        return true;
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')))
        return false;
    for (qsizetype i = 1; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('/') ? path.at(i - 1) == QLatin1Char('/') : !isPathChar(c))
            return false;
    }
    return true;
}

/** The meta type of a single complete D-Bus type that Qt marshals by itself. */
QMetaType simpleType(const QString& signature)
{
    // Containers appear only as "as" and "ay". Any other signature gives an invalid QMetaType,
    // which Convert treats as unsupported.
    static const QHash<QString, QMetaType> types = {
        {QStringLiteral("y"), QMetaType::fromType<uchar>()},
        {QStringLiteral("b"), QMetaType::fromType<bool>()},
        {QStringLiteral("n"), QMetaType::fromType<short>()},
        {QStringLiteral("q"), QMetaType::fromType<ushort>()},
        {QStringLiteral("i"), QMetaType::fromType<int>()},
        {QStringLiteral("u"), QMetaType::fromType<uint>()},
        {QStringLiteral("x"), QMetaType::fromType<qlonglong>()},
        {QStringLiteral("t"), QMetaType::fromType<qulonglong>()},
        {QStringLiteral("d"), QMetaType::fromType<double>()},
        {QStringLiteral("s"), QMetaType::fromType<QString>()},
        {QStringLiteral("o"), QMetaType::fromType<QDBusObjectPath>()},
        {QStringLiteral("g"), QMetaType::fromType<QDBusSignature>()},
        {QStringLiteral("v"), QMetaType::fromType<QDBusVariant>()},
        {QStringLiteral("h"), QMetaType::fromType<QDBusUnixFileDescriptor>()},
        {QStringLiteral("as"), QMetaType::fromType<QStringList>()},
        {QStringLiteral("ay"), QMetaType::fromType<QByteArray>()},
    };
    return types.value(signature);
}

template <typename T> std::optional<QVariant> signedValue(const QString& text)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    // Parsed as 64-bit, then range-checked: "70000" fails for short, "-5" passes.
    if (!ok || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return std::nullopt;
    return QVariant::fromValue(T(v));
}

template <typename T> std::optional<QVariant> unsignedValue(const QString& text)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 10);
    // A leading '-' is rejected explicitly. "256" fails for uchar, "255" passes; the caller has
    // already trimmed the text.
    if (!ok || text.startsWith(QLatin1Char('-')) || v > std::numeric_limits<T>::max())
        return std::nullopt;
    return QVariant::fromValue(T(v));
}

} // namespace

TDBusLink::TDBusLink(const QDBusConnection& connection) : m_connection(connection) {}

std::optional<QList<QVariant>> TDBusLink::await(QDBusPendingCall call)
{
    QDBusPendingCallWatcher watcher(call);
    // A finished call returns at once. Otherwise a local event loop runs until the reply arrives
    // or the timer fires, whichever comes first. Other events of the thread are processed
    // meanwhile.
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(AnswerTimeout);
        loop.exec();
    }
    // An unfinished call here means the timeout won. Both that and an error reply give nullopt, so
    // callers cannot tell them apart.
    if (!watcher.isFinished() || watcher.isError())
        return std::nullopt;
    return watcher.reply().arguments();
}

bool TDBusLink::Open(const QString& service, const QString& path)
{
    // Reopening always starts from a closed link and drops the introspection of the previous
    // object.
    Close();
    m_service = service.trimmed();
    // The topic may be an object path or a bus name. An invalid one yields an empty path, and Open
    // fails.
    m_path = ObjectPathOf(path.trimmed());
    if (m_service.isEmpty() || m_path.isEmpty() || !m_connection.isConnected())
        return false;

    QDBusMessage hasOwner = QDBusMessage::createMethodCall(busService, busPath, busService,
                                                           QStringLiteral("NameHasOwner"));
    hasOwner << m_service;
    const auto owner = await(m_connection.asyncCall(hasOwner, AnswerTimeout));
    if (!owner || owner->isEmpty())
        return false; // not even a valid bus name
    // When the name has no owner, the bus is asked to start the service, with flags 0. A failed
    // start fails Open; a successful reply is not inspected further.
    if (!owner->first().toBool()) {
        QDBusMessage start = QDBusMessage::createMethodCall(busService, busPath, busService,
                                                            QStringLiteral("StartServiceByName"));
        start << m_service << 0u;
        if (!await(m_connection.asyncCall(start, AnswerTimeout)))
            return false;
    }
    // m_open is set only after every check has passed; Poke and Execute refuse until then.
    m_open = true;
    return true;
}

void TDBusLink::Close()
{
    m_open = false;
    m_introspected = false;
    m_interfaces.clear();
}

void TDBusLink::introspect()
{
    if (m_introspected)
        return;
    // Set before calling, so a failed or empty introspection is not retried until Close. The
    // object is then treated as declaring nothing.
    m_introspected = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, m_path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    const auto reply = await(m_connection.asyncCall(call, AnswerTimeout));
    if (!reply || reply->isEmpty())
        return;

    QXmlStreamReader xml(reply->first().toString());
    QString interface, method;
    // depth counts open elements. interfaceDepth and methodDepth hold the depth of the open
    // interface and method, or -1, so method, arg and property elements are taken only inside
    // them.
    int depth = 0, interfaceDepth = -1, methodDepth = -1;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto attributes = xml.attributes();
            const auto name = xml.name();
            // Only the object's own interfaces count, not those of its child nodes.
            if (name == QLatin1String("node") && depth > 1 && interfaceDepth < 0) {
                // skipCurrentElement consumes the child node up to its end tag. No EndElement
                // reaches the loop for it, so depth is lowered here.
                xml.skipCurrentElement();
                --depth;
            } else if (name == QLatin1String("interface")) {
                interface = attributes.value(QLatin1String("name")).toString();
                interfaceDepth = depth;
                // Indexing creates the entry, so an interface with no methods or properties is
                // still known.
                m_interfaces[interface];
            } else if (name == QLatin1String("method") && interfaceDepth > 0) {
                method = attributes.value(QLatin1String("name")).toString();
                methodDepth = depth;
                m_interfaces[interface].methods[method];
            } else if (name == QLatin1String("arg") && methodDepth > 0) {
                const auto direction = attributes.value(QLatin1String("direction"));
                // Only input arguments are kept, in declaration order, and an arg without a
                // direction counts as input. Example: args s (in) and i (out) give ["s"].
                if (direction.isEmpty() || direction == QLatin1String("in"))
                    m_interfaces[interface].methods[method]
                        << attributes.value(QLatin1String("type")).toString();
            } else if (name == QLatin1String("property") && interfaceDepth > 0) {
                m_interfaces[interface].properties.insert(
                    attributes.value(QLatin1String("name")).toString(),
                    attributes.value(QLatin1String("type")).toString());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Closing a method or interface clears its marker, so later elements outside it are
            // not attributed to it.
            if (depth == methodDepth)
                methodDepth = -1;
            if (depth == interfaceDepth)
                interfaceDepth = -1;
            --depth;
        }
    }
}

bool TDBusLink::Poke(const QString& location, const QString& data)
{
    if (!m_open)
        return false;
    introspect();
    QString interface, property;
    // A dotted location names the interface: "org.x.Player.Volume" gives interface "org.x.Player"
    // and property "Volume".
    const qsizetype dot = location.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        interface = location.left(dot);
        property = location.mid(dot + 1);
    } else {
        property = location;
        int holders = 0;
        for (auto it = m_interfaces.cbegin(); it != m_interfaces.cend(); ++it) {
            if (it->properties.contains(property)) {
                interface = it.key();
                ++holders;
            }
        }
        // An undotted name must belong to exactly one interface. With none or several the target
        // is ambiguous, and nothing is sent.
        if (holders != 1)
            return false;
    }
    // Unknown properties default to "s", including one under an interface that was not
    // introspected, so the data is sent as a string.
    const QString type =
        m_interfaces.value(interface).properties.value(property, QStringLiteral("s"));
    const auto value = Convert(data, type);
    if (!value)
        return false;
    QDBusMessage set = QDBusMessage::createMethodCall(
        m_service, m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Set"));
    // Properties.Set takes the value wrapped in a variant, whatever its type.
    set << interface << property << QVariant::fromValue(QDBusVariant(*value));
    // send only queues the message. The result tells whether queuing worked, not whether the
    // service accepted the value.
    return m_connection.send(set);
}

bool TDBusLink::Execute(const QString& command)
{
    if (!m_open)
        return false;
    const QString line = command.trimmed();
    qsizetype end = 0;
    // The first blank-free word is the method name; the rest are its arguments. Example: Notify "a
    // b" 3 gives the name Notify and the texts ["a b", "3"].
    while (end < line.size() && !isBlank(line.at(end)))
        ++end;
    const QString name = line.left(end);
    const QStringList texts = SplitArguments(line.mid(end));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Without a dot the interface stays empty and is looked up below.
    QString interface = dot >= 0 ? name.left(dot) : QString();
    const QString member = dot >= 0 ? name.mid(dot + 1) : name;
    if (member.isEmpty())
        return false;

    introspect();
    const QStringList* declared = nullptr;
    if (!interface.isEmpty()) {
        const auto it = m_interfaces.constFind(interface);
        if (it != m_interfaces.cend() && it->methods.contains(member))
            declared = &it->methods.find(member).value();
    } else {
        // An undotted member takes the first interface that declares it, in m_interfaces'
        // iteration order.
        for (auto it = m_interfaces.cbegin(); it != m_interfaces.cend(); ++it) {
            if (it->methods.contains(member)) {
                declared = &it->methods.find(member).value();
                break;
            }
        }
    }

    QList<QVariant> arguments;
    if (declared) {
        // With a declaration, the argument count must match exactly and each text must convert to
        // its declared type; otherwise nothing is sent.
        if (declared->size() != texts.size())
            return false;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const auto value = Convert(texts.at(i), declared->at(i));
            if (!value)
                return false;
            arguments << *value;
        }
    } else {
        // Undeclared methods get every argument as a string. This includes methods on an object
        // that could not be introspected, or under an interface it does not list.
        for (const QString& text : texts)
            arguments << text;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, interface, member);
    call.setArguments(arguments);
    return m_connection.send(call);
}

QString TDBusLink::ObjectPathOf(const QString& topic)
{
    // A path is used as given only when it is valid: "/bad/" yields an empty string.
    if (topic.startsWith(QLatin1Char('/')))
        return isObjectPath(topic) ? topic : QString();
    // A bus name: the object path the usual convention gives it.
    QString path = QLatin1Char('/') + topic;
    // Example: "org.example.my-app" becomes "/org/example/my_app". Empty elements from ".." make
    // the path invalid, and an empty string is returned.
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return topic.isEmpty() || !isObjectPath(path) ? QString() : path;
}

QStringList TDBusLink::SplitArguments(const QString& text)
{
    QStringList arguments;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && isBlank(text.at(i)))
            ++i;
        if (i >= n)
            break;
        QString argument;
        bool quoted = false;
        // Blanks end an argument only outside quotes, and quotes may start or stop mid-word: ab"c
        // d"e gives abc de. An unclosed quote runs to the end of the text.
        while (i < n && (quoted || !isBlank(text.at(i)))) {
            const QChar c = text.at(i);
            if (c != QLatin1Char('"')) {
                argument += c;
                ++i;
            } else if (!quoted) {
                quoted = true;
                ++i;
            } else if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                argument += c; // a doubled quote inside quotes stands for one
                i += 2;
            } else {
                // A single quote ends the quoted part, so "" on its own yields an empty argument.
                quoted = false;
                ++i;
            }
        }
        arguments << argument;
    }
    return arguments;
}

std::optional<QVariant> TDBusLink::Convert(const QString& text, const QString& signature)
{
    if (signature.size() == 1) {
        switch (signature.at(0).unicode()) {
        case 's':
            // Strings keep their blanks; numeric and boolean texts are trimmed first.
            return QVariant(text);
        case 'o':
            if (!isObjectPath(text))
                return std::nullopt;
            return QVariant::fromValue(QDBusObjectPath(text));
        case 'g':
            return QVariant::fromValue(QDBusSignature(text));
        case 'v':
            // A variant argument always carries the text as a string.
            return QVariant::fromValue(QDBusVariant(text));
        case 'b': {
            const QString t = text.trimmed().toLower();
            // Matched without regard to case: true, yes and 1, or false, no and 0. Anything else
            // fails.
            if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1"))
                return QVariant(true);
            if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
                return QVariant(false);
            return std::nullopt;
        }
        case 'y':
            return unsignedValue<uchar>(text.trimmed());
        case 'n':
            return signedValue<short>(text.trimmed());
        case 'q':
            return unsignedValue<ushort>(text.trimmed());
        case 'i':
            return signedValue<int>(text.trimmed());
        case 'u':
            return unsignedValue<uint>(text.trimmed());
        case 'x':
            return signedValue<qlonglong>(text.trimmed());
        case 't':
            return unsignedValue<qulonglong>(text.trimmed());
        case 'd': {
            bool ok = false;
            const double d = text.trimmed().toDouble(&ok);
            return ok ? std::optional<QVariant>(d) : std::nullopt;
        }
        // Other single types, such as h, cannot be given as text.
        default:
            return std::nullopt;
        }
    }
    const QString t = text.trimmed();
    // Checked before the plain array case, since a{..} also starts with 'a'. Only empty containers
    // can be given: "{}" or "[]" for a dictionary, "[]" for an array.
    if (signature.startsWith(QLatin1String("a{")) && signature.endsWith(QLatin1Char('}'))) {
        // An empty dictionary of simple keys and values.
        if (t != QLatin1String("{}") && t != QLatin1String("[]"))
            return std::nullopt;
        const QString inner = signature.mid(2, signature.size() - 3);
        // inner holds the key and value types. For a{sv} it is "sv": key 's', value 'v'. The value
        // part may also be "as" or "ay".
        if (inner.size() < 2)
            return std::nullopt;
        const QMetaType key = simpleType(inner.left(1));
        const QMetaType value = simpleType(inner.mid(1));
        if (!key.isValid() || !value.isValid())
            return std::nullopt;
        // The empty container is built with its element types, so it carries the declared
        // signature even with no entries.
        QDBusArgument map;
        map.beginMap(key, value);
        map.endMap();
        return QVariant::fromValue(map);
    }
    if (signature.startsWith(QLatin1Char('a'))) {
        if (t != QLatin1String("[]"))
            return std::nullopt;
        const QMetaType element = simpleType(signature.mid(1));
        if (!element.isValid())
            return std::nullopt;
        QDBusArgument array;
        array.beginArray(element);
        array.endArray();
        return QVariant::fromValue(array);
    }
    // Structs and other signatures are unsupported; the caller then sends nothing.
    return std::nullopt;
}

// Exported with C linkage, so its symbol name is unmangled. The caller receives the new object,
// and nothing here keeps a reference to it.
extern "C" Q_DECL_EXPORT BusLink* ringtellNewBusLink()
{
    return new TDBusLink;
}
