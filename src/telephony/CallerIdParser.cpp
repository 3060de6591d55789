#include "telephony/CallerIdParser.h"

#include <QByteArrayList>
#include <QStringDecoder>
#include <cctype>

namespace {

using Report = CallerIdParser::Report;

Report plain(Report::Kind kind)
{
    Report r;
    r.kind = kind;
    return r;
}

/**
 * A field's text as it was sent. Modems pass names on in whatever 8-bit set the exchange
 * used, so bytes that are valid UTF-8 are read as UTF-8 and any other field as Latin-1,
 * where every byte is a character and nothing is lost. Each field is decided on its own:
 * a Latin-1 name does not turn the number beside it into anything else. Control
 * characters (C0, DEL and C1) are line noise or terminal escapes, never part of a name,
 * and a replacement character only marks what a sender before us already lost.
 */
QString cleanText(const QByteArray& raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(raw);
    if (utf8.hasError())
        text = QString::fromLatin1(raw);
    QString out;
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        if (c.category() != QChar::Other_Control && c != QChar::ReplacementCharacter)
            out += c;
    }
    return out.trimmed();
}

enum class Presence
{
    Given,
    Withheld,
    Unavailable
};

/** The markers a line uses instead of a number or name. */
Presence presenceOf(const QString& value)
{
    const QString v = value.toUpper();
    if (v == QLatin1String("P") || v == QLatin1String("PRIVATE") || v == QLatin1String("A") ||
        v == QLatin1String("ANONYMOUS"))
        return Presence::Withheld;
    if (v.isEmpty() || v == QLatin1String("O") || v == QLatin1String("OUT OF AREA"))
        return Presence::Unavailable;
    return Presence::Given;
}

/** Accumulates the number and name of one report, whichever form they came in. */
struct Fields
{
    bool seen = false;
    QString number;
    QString name;
    int flags = 0;

    void setNumber(const QString& value)
    {
        seen = true;
        switch (presenceOf(value)) {
        case Presence::Given:
            number = value;
            flags |= CallerIdParser::FlagNumber;
            break;
        case Presence::Withheld:
            flags |= CallerIdParser::FlagWithheld;
            break;
        case Presence::Unavailable:
            break;
        }
    }
    void setNumberReason(char reason)
    {
        seen = true;
        if (reason == 'P')
            flags |= CallerIdParser::FlagWithheld;
    }
    void setName(const QString& value)
    {
        if (presenceOf(value) == Presence::Given) {
            seen = true;
            name = value;
            flags |= CallerIdParser::FlagName;
        }
    }
    std::optional<Report> report() const
    {
        if (!seen)
            return std::nullopt;
        if (flags & CallerIdParser::FlagWithheld) {
            Report r{Report::CallerId, QString(), name, flags & ~CallerIdParser::FlagNumber};
            return r;
        }
        return Report{Report::CallerId, number, name, flags};
    }
};

std::optional<QByteArray> decodeHex(const QByteArray& text)
{
    QByteArray digits;
    for (const char c : text) {
        if (c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += c;
    }
    if (digits.isEmpty() || digits.size() % 2 != 0)
        return std::nullopt;
    return QByteArray::fromHex(digits);
}

/** Walks MDMF parameters (type, length, data); false when one runs past the end. */
bool readParameters(const QByteArray& data, Fields& fields)
{
    int i = 0;
    while (i < data.size()) {
        if (i + 2 > data.size())
            return false;
        const auto type = static_cast<unsigned char>(data[i]);
        const int len = static_cast<unsigned char>(data[i + 1]);
        if (i + 2 + len > data.size())
            return false;
        const QByteArray value = data.mid(i + 2, len);
        switch (type) {
        case 0x02: // calling number
        case 0x03: // dialable directory number, used when no calling number came
            if (type == 0x02 || !(fields.flags & CallerIdParser::FlagNumber))
                fields.setNumber(cleanText(value));
            break;
        case 0x04: // reason the number is absent
            if (!value.isEmpty())
                fields.setNumberReason(value[0]);
            break;
        case 0x07: // name
            fields.setName(cleanText(value));
            break;
        default: // date and time, name-absent reason and the rest carry nothing we show
            break;
        }
        i += 2 + len;
    }
    return true;
}

/** An MDMF or SDMF message as hex text; a message whose checksum fails is dropped. */
std::optional<Report> parseDataMessage(const QByteArray& msg)
{
    if (msg.size() < 3)
        return std::nullopt;
    const auto type = static_cast<unsigned char>(msg[0]);
    const int len = static_cast<unsigned char>(msg[1]);
    if (msg.size() != len + 3)
        return std::nullopt;
    unsigned sum = 0;
    for (const char c : msg)
        sum += static_cast<unsigned char>(c);
    if ((sum & 0xff) != 0)
        return std::nullopt;
    const QByteArray body = msg.mid(2, len);
    Fields fields;
    if (type == 0x80) {
        if (!readParameters(body, fields))
            return std::nullopt;
    } else if (type == 0x04) {
        if (body.size() < 9) // eight digits of date and time, then the number
            return std::nullopt;
        const QByteArray number = body.mid(8);
        if (number == "P" || number == "O")
            fields.setNumberReason(number[0]);
        else
            fields.setNumber(cleanText(number));
    } else {
        return std::nullopt;
    }
    std::optional<Report> r = fields.report();
    if (r)
        r->complete = true;
    return r;
}

/** A field without the quotes around it; a quote inside it is part of it. */
QByteArray unquoted(const QByteArray& field)
{
    QByteArray text = field.trimmed();
    if (text.startsWith('"')) {
        text.remove(0, 1);
        if (text.endsWith('"'))
            text.chop(1);
    }
    return text;
}

/**
 * The arguments of a "+CLIP:" line: "number",type,"subaddress",satype,"name",validity.
 * The fields before the name end at a comma outside quotes. The name is the last text
 * field and only the validity number may follow it, so it is read from both ends: it runs
 * from its opening quote to its last quote, and a quote or comma in between is part of
 * the name. A trailing ",validity" is never part of it.
 */
std::optional<Report> parseClip(const QByteArray& args)
{
    constexpr int fieldsBeforeName = 4;
    QByteArrayList head;
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < args.size() && head.size() < fieldsBeforeName; ++i) {
        if (args[i] == '"') {
            quoted = !quoted;
        } else if (args[i] == ',' && !quoted) {
            head << args.mid(start, i - start);
            start = i + 1;
        }
    }
    QByteArray nameField;
    int validity = 0;
    const bool hasNameField = head.size() >= fieldsBeforeName;
    if (!hasNameField) {
        head << args.mid(start);
    } else {
        nameField = args.mid(start).trimmed();
        const qsizetype comma = nameField.lastIndexOf(',');
        if (comma >= 0) {
            const QByteArray tail = nameField.mid(comma + 1).trimmed();
            bool isNumber = false;
            const int value = tail.toInt(&isNumber);
            if (isNumber || tail.isEmpty()) {
                validity = isNumber ? value : 0;
                nameField.truncate(comma);
            }
        }
    }

    Fields fields;
    if (validity == 1)
        fields.setNumberReason('P');
    else if (validity == 2)
        fields.setNumberReason('O');
    else
        fields.setNumber(cleanText(unquoted(head[0])));
    fields.setName(cleanText(unquoted(nameField)));
    std::optional<Report> r = fields.report();
    if (r) {
        r->repeatsWithRing = true;
        // Without its name field the name may still follow (some phones send it apart).
        r->complete = hasNameField;
    }
    return r;
}

} // namespace

QString CallerIdParser::fieldText(const QByteArray& raw)
{
    return cleanText(raw);
}

QList<Report> CallerIdParser::feed(const QByteArray& bytes)
{
    QList<Report> reports;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!m_discarding && !m_buffer.isEmpty()) {
                if (auto r = parseLine(m_buffer))
                    reports << *r;
            }
            m_buffer.clear();
            m_discarding = false;
        } else if (!m_discarding) {
            if (m_buffer.size() >= MaxLineLength) {
                m_buffer.clear();
                m_discarding = true;
            } else {
                m_buffer += c;
            }
        }
    }
    return reports;
}

void CallerIdParser::reset()
{
    m_buffer.clear();
    m_discarding = false;
}

std::optional<Report> CallerIdParser::parseLine(const QByteArray& rawLine)
{
    const QByteArray line = rawLine.trimmed();
    if (line.isEmpty() || line.size() > MaxLineLength)
        return std::nullopt;
    if (line == "OK")
        return plain(Report::Ok);
    if (line == "ERROR")
        return plain(Report::Error);
    if (line == "RING" || line.startsWith("+CRING:"))
        return plain(Report::Ring);
    if (line == "NO CARRIER")
        return plain(Report::NoCarrier);
    if (line == "CONNECT" || line.startsWith("CONNECT "))
        return plain(Report::Connect);
    // A voice modem's answer: off hook and still taking commands, as after OK.
    if (line == "VCON")
        return plain(Report::Ok);
    if (line.startsWith("+CLIP:"))
        return parseClip(line.mid(6));

    const int eq = line.indexOf('=');
    if (eq > 0) {
        const QByteArray key = line.left(eq).trimmed().toUpper();
        const QByteArray value = line.mid(eq + 1).trimmed();
        Fields fields;
        if (key == "NMBR" || key == "NBR" || key == "DDN_NMBR" || key == "DDN") {
            fields.setNumber(cleanText(value));
        } else if (key == "NAME") {
            fields.setName(cleanText(value));
        } else if (key == "MESG") {
            // Parameters the modem could not format itself, in hex; a trailing
            // checksum byte some modems add makes the walk fail, so it is tried both ways.
            if (const auto data = decodeHex(value)) {
                if (!readParameters(*data, fields))
                    readParameters(data->chopped(1), fields);
            }
        }
        return fields.report();
    }

    if (const auto data = decodeHex(line))
        return parseDataMessage(*data);
    return std::nullopt;
}
