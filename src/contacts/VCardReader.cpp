/*
 * Parses vCard text in three layers: TLineSource gives capped physical lines, nextLogical() joins
 * folded, quoted-printable and base64 continuations into one property line, and next() runs a
 * per-card state machine from BEGIN:VCARD to END:VCARD. parseProperty() splits each line into
 * group, name, parameters and value before charset and escape decoding. A card's fields fill the
 * contact only once its END is seen; an unfinished card is reported through addProblem() and
 * dropped.
 */
#include "contacts/VCardReader.h"

#include "common/TextLines.h"
#include "language/Clanguage.h"

#include <QHash>
#include <QStringDecoder>

namespace {

// params keeps order and repeats, so param() finds the first of a repeated name.
struct Property
{
    QByteArray group;
    QByteArray name;                                 // upper case
    QList<std::pair<QByteArray, QByteArray>> params; // name upper case; a bare value is a TYPE
    QByteArray value;
};

// Only text is upper-cased, so what must be given in upper case.
bool containsNoCase(QByteArrayView text, QByteArrayView what)
{
    return text.toByteArray().toUpper().contains(what);
}

/** The part of a property line before its value (name and parameters). */
QByteArrayView head(QByteArrayView line)
{
    // A colon inside double quotes belongs to a parameter value; the first unquoted colon ends the
    // head, and a line with none is all head.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == '"')
            quoted = !quoted;
        else if (line.at(i) == ':' && !quoted)
            return line.first(i);
    }
    return line;
}

// For "item1.TEL;CELL;type=pref:+1 555" this gives group ITEM1, name TEL, params (TYPE, CELL) and
// (TYPE, pref), value "+1 555"; quote marks are dropped from parameter values. It fails without a
// value or with an empty name.
bool parseProperty(const QByteArray& line, Property& p)
{
    const QByteArrayView h = head(line);
    if (h.size() == line.size())
        return false; // no value
    p.value = line.mid(h.size() + 1);
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (const char c : h) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    parts.append(current);
    QByteArray name = parts.takeFirst().trimmed();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0) {
        p.group = name.left(dot).toUpper();
        name = name.mid(dot + 1);
    }
    p.name = name.toUpper();
    for (const QByteArray& part : std::as_const(parts)) {
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            p.params.append({QByteArrayLiteral("TYPE"), part.trimmed()});
        else
            p.params.append({part.left(eq).trimmed().toUpper(), part.mid(eq + 1).trimmed()});
    }
    return !p.name.isEmpty();
}

// Keys are stored upper case, so name must be too; an absent parameter gives an empty array.
QByteArray param(const Property& p, QByteArrayView name)
{
    for (const auto& [key, value] : p.params) {
        if (key == name)
            return value;
    }
    return {};
}

/** Every TYPE value of the property, lower case ("TYPE=cell,voice;TYPE=pref" gives three). */
QList<QByteArray> types(const Property& p)
{
    QList<QByteArray> all;
    for (const auto& [key, value] : p.params) {
        if (key != "TYPE")
            continue;
        for (const QByteArray& t : value.split(','))
            all.append(t.trimmed().toLower());
    }
    return all;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// An '=' with two hex digits becomes one byte of that value; the '=' of a soft line break was
// already removed by nextLogical().
QByteArray decodeQuotedPrintable(QByteArrayView in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (i + 2 < in.size() && hexDigit(in.at(i + 1)) >= 0 && hexDigit(in.at(i + 2)) >= 0) {
            out.append(char(hexDigit(in.at(i + 1)) * 16 + hexDigit(in.at(i + 2))));
            i += 2;
        } else {
            out.append(c); // a stray '=' is kept as it is
        }
    }
    return out;
}

// A backslash keeps the character after it, except n or N, which become a newline: "a\,b" gives
// "a,b". A final backslash stays.
QString unescape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out.append(c);
            continue;
        }
        const QChar n = text.at(++i);
        out.append(n == QLatin1Char('n') || n == QLatin1Char('N') ? QChar(QLatin1Char('\n')) : n);
    }
    return out;
}

/** The text split at every ';' that is not escaped (the components of N). */
QStringList splitComponents(const QString& text)
{
    // Escape pairs are copied whole, so an escaped ';' stays in its component until unescape();
    // "Doe;John;;;" gives five parts, and the list is never empty.
    QStringList parts{QString()};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            parts.last().append(c);
            parts.last().append(text.at(++i));
        } else if (c == QLatin1Char(';')) {
            parts.append(QString());
        } else {
            parts.last().append(c);
        }
    }
    return parts;
}

/** The program's word for the kinds of a number ("work fax"); empty for a plain voice line. */
QString typeLabel(const QList<QByteArray>& kinds)
{
    // The label follows this table's order, each word once: kinds {fax, work} give "work fax",
    // {cell, iphone} give "mobile"; voice or pref add nothing.
    static const std::pair<const char*, const char*> words[] = {
        {"home", "home"},     {"work", "work"},   {"cell", "mobile"}, {"mobile", "mobile"},
        {"iphone", "mobile"}, {"car", "car"},     {"fax", "fax"},     {"pager", "pager"},
        {"main", "main"},     {"other", "other"},
    };
    QStringList label;
    for (const auto& [kind, word] : words) {
        const QString w = QLatin1String(word);
        if (kinds.contains(QByteArray(kind)) && !label.contains(w))
            label.append(w);
    }
    return label.join(QLatin1Char(' '));
}

/** An Apple label such as "_$!<Mobile>!$_" or "Büro" in the program's words. */
QString customLabel(const QString& text)
{
    QString t = text;
    // Any other label is returned lower case with spaces collapsed, so "Büro" gives "büro".
    if (t.startsWith(QLatin1String("_$!<")) && t.endsWith(QLatin1String(">!$_")))
        t = t.mid(4, t.size() - 8);
    const QString lower = t.trimmed().toLower();
    if (lower == QLatin1String("mobile") || lower == QLatin1String("iphone"))
        return QStringLiteral("mobile");
    if (lower == QLatin1String("workfax"))
        return QStringLiteral("work fax");
    if (lower == QLatin1String("homefax"))
        return QStringLiteral("home fax");
    return lower.simplified();
}

} // namespace

// Physical lines share the cap that nextLogical() puts on joined lines.
VCardReader::VCardReader(QIODevice& device) : m_lines(device, MaxPropertyLength) {}

bool VCardReader::nextPhysical(QByteArray& line, bool& truncated)
{
    // nextLogical() reads one line past a property to see whether it continues; a line that does
    // not waits here for the next call.
    if (m_hasPending) {
        m_hasPending = false;
        line = std::move(m_pending);
        m_pending = QByteArray();
        truncated = m_pendingTruncated;
        return true;
    }
    return m_lines.next(line, truncated);
}

bool VCardReader::nextLogical(Logical& logical)
{
    logical = Logical();
    bool truncated = false;
    if (!nextPhysical(logical.text, truncated))
        return false;
    logical.truncated = truncated;
    // A line taken from m_pending was the last one read, so the source's count still names it.
    logical.line = m_lines.lineNumber();
    const QByteArrayView h = head(logical.text);
    const bool quotedPrintable = containsNoCase(h, "QUOTED-PRINTABLE");
    // vCard 2.1 writers put base64 data on lines of their own, up to an empty line.
    const bool base64Block = containsNoCase(h, "ENCODING=BASE64") && h.size() < logical.text.size();
    QByteArray next;
    while (m_lines.next(next, truncated)) {
        const bool folded = !next.isEmpty() && (next.at(0) == ' ' || next.at(0) == '\t');
        // A quoted-printable value ending in '=' continues on the next line whatever that line
        // starts with; the '=' is chopped when joining.
        const bool softBreak = quotedPrintable && logical.text.endsWith('=');
        // An empty line or one holding ':' ends the block and is kept as the next property.
        const bool moreBase64 = base64Block && !next.isEmpty() && !next.contains(':');
        if (!folded && !softBreak && !moreBase64) {
            m_pending = next;
            m_pendingTruncated = truncated;
            m_hasPending = true;
            break;
        }
        if (softBreak)
            logical.text.chop(1);
        const QByteArrayView part = folded ? QByteArrayView(next).sliced(1) : QByteArrayView(next);
        // Joined text never exceeds MaxPropertyLength; a cut at either level marks the whole
        // logical line truncated.
        const qsizetype room = MaxPropertyLength - logical.text.size();
        if (truncated || part.size() > room)
            logical.truncated = true;
        logical.text.append(part.first(qMin(part.size(), room)));
    }
    return true;
}

// One complete card per call; false when the input ends without another one. Lines before a BEGIN
// are ignored.
bool VCardReader::next(TContact& contact)
{
    struct Number
    {
        TContactNumber number;
        QByteArray group;
    };
    bool inCard = false;
    bool agentNext = false;
    int nested = 0;
    QString fn, n, org;
    QList<Number> numbers;
    QHash<QByteArray, QString> labels;
    Logical logical;

    // Quoted-printable is undone first, as its escapes stand for bytes of the charset. An unknown
    // charset is reported once per name; an absent charset or a failed decode falls back to
    // DecodeTextLine.
    auto decodeText = [&](const Property& p) {
        QByteArray bytes = p.value;
        if (param(p, "ENCODING").toUpper() == "QUOTED-PRINTABLE")
            bytes = decodeQuotedPrintable(bytes);
        const QByteArray charset = param(p, "CHARSET");
        if (!charset.isEmpty()) {
            QStringDecoder decoder(charset.constData());
            if (decoder.isValid()) {
                const QString text = decoder.decode(bytes);
                if (!decoder.hasError())
                    return text;
            } else if (!m_unknownCharsets.contains(QString::fromLatin1(charset).toLower())) {
                m_unknownCharsets.append(QString::fromLatin1(charset).toLower());
                addProblem(logical.line, LanguageText(QStringLiteral("msgImportUnknownCharset")) +
                                             QString::fromLatin1(charset));
            }
        }
        return DecodeTextLine(bytes);
    };

    while (nextLogical(logical)) {
        const QByteArray trimmed = logical.text.trimmed();
        const bool begin = trimmed.compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0;
        const bool end = trimmed.compare("END:VCARD", Qt::CaseInsensitive) == 0;
        if (!inCard) {
            if (begin) {
                inCard = true;
                contact = TContact();
                contact.line = logical.line;
            }
            continue;
        }
        if (begin) {
            // Only an AGENT with an empty value sets agentNext, and the next line that is not
            // BEGIN clears it.
            if (agentNext) {
                ++nested; // a card inside the card (AGENT of vCard 2.1)
                continue;
            }
            // The card before had no END: it may be cut anywhere, so none of it is taken.
            addProblem(contact.line, LanguageText(QStringLiteral("msgImportCardUnfinished")));
            contact = TContact();
            contact.line = logical.line;
            fn.clear(), n.clear(), org.clear(), numbers.clear(), labels.clear();
            continue;
        }
        agentNext = false;
        if (end) {
            if (nested > 0) {
                --nested;
                continue;
            }
            break;
        }
        // Every property of a nested card is skipped; only its END is counted.
        if (nested > 0)
            continue;
        Property p;
        if (!parseProperty(logical.text, p))
            continue;
        if (p.name == "AGENT" && p.value.trimmed().isEmpty()) {
            agentNext = true;
            continue;
        }
        // A cut PHOTO still goes on below to record why it was dropped; any other cut property is
        // dropped whole rather than used in part.
        if (logical.truncated && p.name != "PHOTO") {
            addProblem(logical.line, LanguageText(QStringLiteral("msgImportLineTooLong")) +
                                         QString::fromLatin1(p.name));
            continue;
        }
        if (p.name == "FN") {
            // Only the first FN, N, ORG and UID of a card count.
            if (fn.isEmpty())
                fn = unescape(decodeText(p)).simplified();
        } else if (p.name == "N") {
            if (n.isEmpty()) {
                // "Doe;John;Q;Dr;Jr" gives "Dr John Q Doe Jr"; empty components are removed, so no
                // double spaces remain.
                const QStringList c = splitComponents(decodeText(p));
                // prefix, given, additional, family, suffix in the order people write them
                QStringList parts{c.value(3), c.value(1), c.value(2), c.value(0), c.value(4)};
                for (QString& part : parts)
                    part = unescape(part).simplified();
                parts.removeAll(QString());
                n = parts.join(QLatin1Char(' '));
            }
        } else if (p.name == "ORG") {
            if (org.isEmpty())
                org = unescape(splitComponents(decodeText(p)).value(0)).simplified();
        } else if (p.name == "TEL") {
            if (numbers.size() >= MaxNumbers)
                continue;
            QString value = unescape(decodeText(p)).trimmed();
            if (value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                value = value.mid(4);
            // A tel: URI may carry parameters (";ext=12"): a line reports none of them.
            if (param(p, "VALUE").toLower() == "uri" || p.value.startsWith("tel:"))
                value = value.section(QLatin1Char(';'), 0, 0);
            const QList<QByteArray> kinds = types(p);
            Number number;
            number.number.number = value;
            number.number.type = typeLabel(kinds);
            // Either TYPE=pref or a PREF parameter with any non-empty value marks the number
            // preferred.
            number.number.preferred = kinds.contains("pref") || !param(p, "PREF").isEmpty();
            number.group = p.group;
            numbers.append(number);
        } else if (p.name == "UID") {
            if (contact.uid.isEmpty())
                contact.uid = unescape(decodeText(p)).trimmed();
        } else if (p.name == "X-ABLABEL" && !p.group.isEmpty()) {
            // A label reaches its TEL through the shared group after the card ends, so it may come
            // before or after the TEL, and it fills only a number with no type word of its own.
            labels.insert(p.group, customLabel(unescape(decodeText(p))));
        } else if (p.name == "PHOTO" && contact.photo.isEmpty()) {
            if (logical.truncated) {
                contact.photoProblem = LanguageText(QStringLiteral("msgImportPhotoTooLarge"));
                continue;
            }
            const QByteArray encoding = param(p, "ENCODING").toLower();
            QByteArray data;
            if (encoding == "b" || encoding == "base64") {
                data = QByteArray::fromBase64(p.value.simplified().replace(' ', QByteArray()));
            } else if (p.value.startsWith("data:")) {
                // "data:image/png;base64,AAAA" gives meta "image/png;base64" and base64 data;
                // without ";base64" the data is percent-encoded; no comma gives no data.
                const qsizetype comma = p.value.indexOf(',');
                const QByteArray meta = p.value.mid(5, comma - 5).toLower();
                if (comma > 0)
                    data = meta.endsWith(";base64")
                               ? QByteArray::fromBase64(p.value.mid(comma + 1))
                               : QByteArray::fromPercentEncoding(p.value.mid(comma + 1));
            } else if (!p.value.trimmed().isEmpty()) {
                contact.photoProblem = LanguageText(QStringLiteral("msgImportPhotoLink"));
                continue;
            }
            if (data.size() > MaxPhotoBytes) {
                contact.photoProblem = LanguageText(QStringLiteral("msgImportPhotoTooLarge"));
                continue;
            }
            contact.photo = data;
            contact.photoProblem.clear();
        }
    }
    if (!inCard)
        return false;
    // The loop ends at the card's END or at the end of input; the last logical line tells which.
    if (!(logical.text.trimmed().compare("END:VCARD", Qt::CaseInsensitive) == 0)) {
        // The file ends inside the card: it may be cut anywhere, so none of it is taken.
        addProblem(contact.line, LanguageText(QStringLiteral("msgImportCardUnfinished")));
        return false;
    }
    // The name falls back from FN to the reordered N to the first ORG component, and may still be
    // empty.
    contact.name = !fn.isEmpty() ? fn : !n.isEmpty() ? n : org;
    for (Number& number : numbers) {
        if (number.number.type.isEmpty() && labels.contains(number.group))
            number.number.type = labels.value(number.group);
        contact.numbers.append(number.number);
    }
    return true;
}
