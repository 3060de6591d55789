/*
 * Turns the settings sections whose name starts with SectionPrefix into checked action
 * definitions, one per distinct section name across the settings files. readAll walks the files
 * and their sections, drops duplicates and anything past MaxActions, and hands each section to
 * read, which reopens the file that SettingsFiles::sectionFile names for it. read reads the keys
 * through SectionReader, fills in defaults and refuses the whole action at its first bad key. A
 * refused action becomes a message in errors, and the rest are still read.
 */
#include "actions/ActionDefinition.h"

#include "actions/ActionTemplate.h"
#include "settings/SettingsFiles.h"
#include "store/ProfileFile.h"
#include "store/TIniDocument.h"

#include <QSet>
#include <QUrl>

namespace {

// Strips exactly one pair of enclosing double quotes: "\"a b\"" gives a b, while a lone quote
// character is kept as it is because its size is 1.
QString unquoted(const QString& stored)
{
    if (stored.size() >= 2 && stored.startsWith(QLatin1Char('"')) &&
        stored.endsWith(QLatin1Char('"')))
        return stored.mid(1, stored.size() - 2);
    return stored;
}

// Holds references only, so it must not outlive the document and the section name it was built
// from.
struct SectionReader
{
    const TIniDocument& document;
    const QString& section;

    // Null from the document means the key is absent, which callers treat differently from a key
    // that is present but empty.
    std::optional<QString> value(const QString& key) const
    {
        const QString* v = document.value(section, key);
        if (!v)
            return std::nullopt;
        return unquoted(*v);
    }
    QString text(const char* key) const { return value(QLatin1String(key)).value_or(QString()); }
    /** Key1, Key2, ... up to the first one missing. */
    QStringList list(const char* key) const
    {
        QStringList items;
        // Numbering starts at 1 and stops at the first gap, so with Argument1 and Argument3 only
        // Argument1 is read; no more than MaxListItems are taken.
        for (int i = 1; i <= ActionDefinition::MaxListItems; ++i) {
            const std::optional<QString> item = value(QLatin1String(key) + QString::number(i));
            if (!item)
                break;
            items << *item;
        }
        return items;
    }
    /** A whole number from low to high; def when the key is missing or empty. */
    std::optional<int> number(const char* key, int def, int low, int high) const
    {
        // A blank or missing key gives def, but text that is not a number or lies outside
        // low..high gives nullopt. For Timeout, " 0 " fails because 0 is below low 1.
        const QString t = text(key).trimmed();
        if (t.isEmpty())
            return def;
        bool ok = false;
        const int n = t.toInt(&ok);
        if (!ok || n < low || n > high)
            return std::nullopt;
        return n;
    }
};

// Each event is one bit, so read can OR several of them into definition.events.
const struct
{
    const char* word;
    unsigned event;
} eventWords[] = {
    {"incoming", ActionDefinition::Incoming},
    {"missed", ActionDefinition::Missed},
    {"answered", ActionDefinition::Answered},
    {"blocked", ActionDefinition::Blocked},
};

// Allows only the characters of an HTTP token, which is what a method or a header name needs; an
// empty name fails.
bool isToken(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || QStringView(u"!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Matches a single bit only, so a combination such as Incoming|Missed, or any unknown value, gives
// an empty string.
QString ActionDefinition::eventName(unsigned event)
{
    for (const auto& w : eventWords) {
        if (w.event == event)
            return QLatin1String(w.word);
    }
    return {};
}

std::optional<ActionDefinition> ActionDefinition::read(const QString& section, const QString& file,
                                                       QString& error)
{
    ActionDefinition definition;
    // The action's name is whatever follows the prefix, trimmed, and it is used in every refusal
    // message.
    definition.name = section.mid(int(qstrlen(SectionPrefix))).trimmed();
    const ProfileRead profile = readProfileFile(file);
    const SectionReader r{*profile.document, section};
    // Stores the message in error and yields nullopt, so each check can return straight out of
    // read.
    const auto refuse = [&](const QString& why) {
        error = QStringLiteral("Action ") + definition.name + QStringLiteral(": ") + why;
        return std::nullopt;
    };

    const QString kind = r.text("Kind").trimmed().toLower();
    if (kind == QLatin1String("program"))
        definition.kind = Kind::Program;
    else if (kind == QLatin1String("http"))
        definition.kind = Kind::Http;
    else
        return refuse(QStringLiteral("Kind must be program or http"));

    const QString events = r.text("Events");
    // A blank Events keeps whatever events the default definition holds. Otherwise the list
    // replaces it: "Incoming, missed" gives Incoming|Missed, and any unknown word refuses the
    // whole action.
    if (!events.trimmed().isEmpty()) {
        definition.events = 0;
        for (const QString& word : events.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString w = word.trimmed().toLower();
            const auto found =
                std::find_if(std::begin(eventWords), std::end(eventWords),
                             [&](const auto& e) { return w == QLatin1String(e.word); });
            if (found == std::end(eventWords))
                return refuse(QStringLiteral("unknown event \"") + word.trimmed() +
                              QStringLiteral("\" (incoming, missed, answered, blocked)"));
            definition.events |= found->event;
        }
    }

    // Without a Timeout key, a program gets 30 seconds and an http action 10.
    const int defaultTimeout = definition.kind == Kind::Program ? 30 : 10;
    const std::optional<int> timeout = r.number("Timeout", defaultTimeout, 1, MaxTimeoutSeconds);
    if (!timeout)
        return refuse(QStringLiteral("Timeout must be 1 to %1 seconds").arg(MaxTimeoutSeconds));
    definition.timeoutSeconds = *timeout;

    // A program action returns here, so the URL, Method, Body and Header keys are never checked
    // for it.
    if (definition.kind == Kind::Program) {
        definition.program = r.text("Program").trimmed();
        if (definition.program.isEmpty())
            return refuse(QStringLiteral("Program is missing"));
        definition.arguments = r.list("Argument");
        return definition;
    }

    definition.url = r.text("URL").trimmed();
    // The address as it reads with every placeholder empty: the rest is the author's.
    const QUrl url(
        ActionTemplate::expand(definition.url, CallFacts(), ActionTemplate::Context::Url),
        QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return refuse(QStringLiteral("URL must be an http:// or https:// address"));
    definition.body = r.text("Body");
    definition.method = r.text("Method").trimmed().toUpper();
    // Without a Method, an empty Body means GET and any body means POST. The method is upper-cased
    // before the token check.
    if (definition.method.isEmpty())
        definition.method =
            definition.body.isEmpty() ? QStringLiteral("GET") : QStringLiteral("POST");
    if (!isToken(definition.method))
        return refuse(QStringLiteral("Method is no HTTP method"));
    const QString bodyType = r.text("BodyType").trimmed().toLower();
    if (bodyType.isEmpty() || bodyType == QLatin1String("json"))
        definition.bodyType = BodyType::Json;
    else if (bodyType == QLatin1String("form"))
        definition.bodyType = BodyType::Form;
    else if (bodyType == QLatin1String("text"))
        definition.bodyType = BodyType::Text;
    else
        return refuse(QStringLiteral("BodyType must be json, form or text"));
    for (const QString& header : r.list("Header")) {
        // left(-1) returns the whole text, so a header with no colon is caught by the colon < 0
        // test. "X-Key: abc" gives the name X-Key and the value abc.
        const qsizetype colon = header.indexOf(QLatin1Char(':'));
        const QString name = header.left(colon).trimmed();
        if (colon < 0 || !isToken(name))
            return refuse(QStringLiteral("a Header must read NAME: VALUE"));
        definition.headers.append({name, header.mid(colon + 1).trimmed()});
    }
    const std::optional<int> retries = r.number("Retries", 3, 0, MaxRetries);
    if (!retries)
        return refuse(QStringLiteral("Retries must be 0 to %1").arg(MaxRetries));
    definition.retries = *retries;
    return definition;
}

QList<ActionDefinition> ActionDefinition::readAll(QStringList& errors)
{
    QList<ActionDefinition> actions;
    QSet<QString> seen;
    const QLatin1String prefix(SectionPrefix);
    for (const QString& file : SettingsFiles::readFiles()) {
        if (file.isEmpty())
            continue;
        const ProfileRead profile = readProfileFile(file);
        for (const QString& section : profile.document->sectionNames()) {
            // Prefix matching ignores case, and a section named only the prefix is skipped because
            // it names no action.
            if (!section.startsWith(prefix, Qt::CaseInsensitive) || section.size() == prefix.size())
                continue;
            // Names are compared folded, so the first file that has a name wins and later copies
            // are silently ignored.
            const QString folded = TIniDocument::fold(section);
            if (seen.contains(folded))
                continue;
            seen.insert(folded);
            // Sections past the limit still count as seen, and each one adds a message of its own
            // instead of being read.
            if (actions.size() >= MaxActions) {
                errors << QStringLiteral("Action ") + section.mid(prefix.size()).trimmed() +
                              QStringLiteral(": left out, %1 actions are the most").arg(MaxActions);
                continue;
            }
            QString error;
            if (std::optional<ActionDefinition> definition =
                    read(section, SettingsFiles::sectionFile(section), error))
                actions.append(*definition);
            else
                errors << error;
        }
    }
    return actions;
}
