/*
 * Turns one trimmed line from an NCID server into an Event, or into nothing when the line is not
 * acted on. parseLine checks for the "200" greeting, then takes the text before the first colon as
 * the line type: "CID" goes to callerId and "CIDINFO" to callInfo. Both read the starred
 * label/value pairs through forEachField and ignore every label they do not know.
 */
#include "telephony/NcidParser.h"

#include "telephony/CallerIdParser.h"

#include <QByteArrayList>

namespace {

using Event = NcidParser::Event;

/** The "*LABEL*value*LABEL*value*" part of a line, label by label. */
template <typename Visit> void forEachField(const QByteArray& text, Visit visit)
{
    const qsizetype star = text.indexOf('*');
    if (star < 0)
        return;
    // Pairs are read while a value follows the label. For "LINE*POTS*" the parts are ["LINE",
    // "POTS", ""], so only (LINE, POTS) is visited and the empty tail after the last '*' is never
    // a label.
    const QByteArrayList parts = text.mid(star + 1).split('*');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        visit(parts[i].trimmed(), parts[i + 1]);
}

std::optional<Event> callerId(const QByteArray& fields)
{
    Event event;
    event.kind = Event::CallerId;
    bool numberField = false;
    forEachField(fields, [&](const QByteArray& label, const QByteArray& value) {
        if (label == "LINE") {
            event.line = CallerIdParser::fieldText(value);
        } else if (label == "NMBR") {
            numberField = true;
            const QString number = CallerIdParser::fieldText(value);
            const QString marker = number.toUpper();
            // A repeated NMBR replaces the earlier one, number and flags alike. P, PRIVATE and
            // ANONYMOUS set only FlagWithheld. An empty value, O or OUT-OF-AREA leaves neither the
            // number nor its flag.
            event.number.clear();
            event.flags &= ~(CallerIdParser::FlagNumber | CallerIdParser::FlagWithheld);
            if (marker == QLatin1String("P") || marker == QLatin1String("PRIVATE") ||
                marker == QLatin1String("ANONYMOUS")) {
                event.flags |= CallerIdParser::FlagWithheld;
            } else if (!number.isEmpty() && marker != QLatin1String("O") &&
                       marker != QLatin1String("OUT-OF-AREA")) {
                event.number = number;
                event.flags |= CallerIdParser::FlagNumber;
            }
        } else if (label == "NAME") {
            const QString name = CallerIdParser::fieldText(value);
            event.name.clear();
            event.flags &= ~CallerIdParser::FlagName;
            // Compared in upper case, so "No Name" also counts as no name.
            if (!name.isEmpty() && name.toUpper() != QLatin1String("NO NAME")) {
                event.name = name;
                event.flags |= CallerIdParser::FlagName;
            }
        }
    });
    // Every server sends NMBR; a line without it is not a caller report.
    if (!numberField)
        return std::nullopt;
    return event;
}

std::optional<Event> callInfo(const QByteArray& fields)
{
    Event event;
    std::optional<int> ring;
    forEachField(fields, [&](const QByteArray& label, const QByteArray& value) {
        if (label == "LINE") {
            event.line = CallerIdParser::fieldText(value);
        } else if (label == "RING") {
            bool ok = false;
            const int n = value.trimmed().toInt(&ok);
            // A RING value that is not a number cancels an earlier one, so the line yields nothing
            // unless a later RING parses.
            ring = ok ? std::optional<int>(n) : std::nullopt;
        }
    });
    if (!ring)
        return std::nullopt;
    event.ring = *ring;
    // RING 2 gives Ring with ring 2, RING -1 gives CallEnded, and RING -3 gives nothing.
    if (*ring > 0)
        event.kind = Event::Ring;
    else if (*ring >= -2)
        event.kind = Event::CallEnded;
    else
        return std::nullopt;
    return event;
}

} // namespace

std::optional<NcidParser::Event> NcidParser::parseLine(const QByteArray& rawLine)
{
    const QByteArray line = rawLine.trimmed();
    if (line == "200" || line.startsWith("200 ")) {
        Event event;
        event.kind = Event::Greeting;
        return event;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const QByteArray type = line.left(colon);
    if (type == "CID")
        return callerId(line.mid(colon + 1));
    if (type == "CIDINFO")
        return callInfo(line.mid(colon + 1));
    return std::nullopt;
}
