/*
 * Turns one call into the text values the call actions use, and puts them into templates.
 * CallFacts::of fills the fields from a TCall, and placeholders() pairs each field with its name.
 * expand() replaces each known {name} in a template with its value, first passed through validText
 * and then through the escaping its Context needs. environment() gives the same values as
 * RINGTELL_ variables for programs. Nothing here keeps state between calls.
 */
#include "actions/ActionTemplate.h"

#include <QUrl>

CallFacts CallFacts::of(const TCall& call, const QString& event)
{
    CallFacts f;
    f.event = event;
    // A withheld number always shows as TCall::Blocked, whatever the line sent. The line's no-data
    // marker becomes empty, so no action sees that marker as a number.
    f.number = call.withheld                  ? QString(TCall::Blocked)
               : call.number == TCall::NoData ? QString()
                                              : call.number;
    f.digits = call.withheld ? QString() : call.digits;
    f.name = call.callerName().trimmed();
    f.line = call.lineLabel.isEmpty() ? call.line : call.lineLabel;
    if (call.time.isValid())
        f.time = call.time.toOffsetFromUtc(call.time.offsetFromUtc()).toString(Qt::ISODate);
    if (call.durationSeconds >= 0)
        f.duration = QString::number(call.durationSeconds);
    f.known = call.known() ? QStringLiteral("1") : QStringLiteral("0");
    return f;
}

QList<QPair<QString, QString>> CallFacts::placeholders() const
{
    return {
        {QStringLiteral("event"), event},       {QStringLiteral("number"), number},
        {QStringLiteral("digits"), digits},     {QStringLiteral("name"), name},
        {QStringLiteral("line"), line},         {QStringLiteral("time"), time},
        {QStringLiteral("duration"), duration}, {QStringLiteral("known"), known},
    };
}

QList<QPair<QString, QString>> CallFacts::environment() const
{
    QList<QPair<QString, QString>> env;
    for (const auto& [name, value] : placeholders())
        env.append(
            {QStringLiteral("RINGTELL_") + name.toUpper(), ActionTemplate::validText(value)});
    return env;
}

namespace ActionTemplate {

QString validText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate followed by a low one is a whole character, and both are copied. Any
        // other surrogate, such as a high one at the very end of the text, becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else if (c.unicode() != 0) {
            out += c;
        }
    }
    return out;
}

QString jsonEscaped(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            // The line separators are valid JSON but end a line in JavaScript.
            if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029) {
                out += QLatin1String("\\u");
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += QLatin1Char(hex[(u >> shift) & 0xf]);
            } else {
                out += c;
            }
        }
    }
    return out;
}

QString withoutControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Other_Control is Unicode's Cc category: C0, DEL and C1. CR, LF and tab all go with it.
        if (c.category() != QChar::Other_Control)
            out += c;
    }
    return out;
}

namespace {

QString inContext(const QString& raw, Context context)
{
    const QString value = validText(raw);
    switch (context) {
    case Context::Argument:
    case Context::Text:
        return value;
    case Context::Url:
    case Context::Form:
        // Everything but letters, digits and -._~ is encoded, so a caller's / ? & or = cannot
        // start a new path part, query or form field.
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    case Context::Json:
        return jsonEscaped(value);
    case Context::Header:
        return withoutControls(value);
    }
    return value;
}

} // namespace

QString expand(const QString& templ, const CallFacts& facts, Context context)
{
    const QList<QPair<QString, QString>> values = facts.placeholders();
    QString out;
    out.reserve(templ.size() + 32);
    qsizetype i = 0;
    while (i < templ.size()) {
        const qsizetype open = templ.indexOf(QLatin1Char('{'), i);
        if (open < 0) {
            out += QStringView(templ).mid(i);
            break;
        }
        out += QStringView(templ).mid(i, open - i);
        const qsizetype close = templ.indexOf(QLatin1Char('}'), open + 1);
        const QStringView name =
            close < 0 ? QStringView() : QStringView(templ).mid(open + 1, close - open - 1);
        // Names match case-insensitively, so {Name} and {NAME} insert the name too.
        const auto found = std::find_if(values.begin(), values.end(), [&](const auto& v) {
            return name.compare(v.first, Qt::CaseInsensitive) == 0;
        });
        if (close < 0 || found == values.end()) {
            // Not a placeholder: the brace stays, and what follows it is read on.
            out += QLatin1Char('{');
            // Example: in "{x}{name}" the first brace stays and the search goes on from x, so the
            // output is {x} followed by the name. An unclosed "{name" is copied as it stands.
            i = open + 1;
            continue;
        }
        out += inContext(found->second, context);
        // Reading on after the closing brace means an inserted value is never scanned again, so
        // braces in a caller's name go in as plain text.
        i = close + 1;
    }
    return out;
}

} // namespace ActionTemplate
