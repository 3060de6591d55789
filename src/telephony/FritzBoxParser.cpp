/*
 * Parses one call-monitor line into an Event. The trimmed line is split on semicolons, the third
 * field must be a digit-only connection id, and the second field chooses the kind. Ring text
 * fields go through CallerIdParser::fieldText, so they decode the same way as modem caller-ID
 * fields. CALL and CONNECT lines keep only the id and the kind.
 */
#include "telephony/FritzBoxParser.h"

#include "telephony/CallerIdParser.h"

#include <QByteArrayList>

namespace {

/** Connection ids are small numbers; a longer field is not one. */
constexpr int MaxIdLength = 9;

bool isConnectionId(const QByteArray& field)
{
    if (field.isEmpty() || field.size() > MaxIdLength)
        return false;
    for (const char c : field)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

std::optional<FritzBoxParser::Event> FritzBoxParser::parseLine(const QByteArray& line)
{
    const QByteArrayList fields = line.trimmed().split(';');
    // Example: "t;RING;0;030;4711;SIP0;" splits into seven fields, the last one empty because of
    // the trailing semicolon. Fewer than three fields, or an id that is empty, too long or not all
    // digits, yields nothing.
    if (fields.size() < 3 || !isConnectionId(fields[2].trimmed()))
        return std::nullopt;
    Event event;
    event.connection = QString::fromLatin1(fields[2].trimmed());
    const QByteArray type = fields[1].trimmed();
    if (type == "RING") {
        // A line that ends before the caller's field is cut short, not a withheld caller.
        if (fields.size() < 4)
            return std::nullopt;
        event.kind = Event::Ring;
        event.caller = CallerIdParser::fieldText(fields[3]);
        if (fields.size() > 4)
            event.called = CallerIdParser::fieldText(fields[4]);
        if (fields.size() > 5)
            event.device = CallerIdParser::fieldText(fields[5]);
    } else if (type == "CALL") {
        event.kind = Event::Call;
    } else if (type == "CONNECT") {
        event.kind = Event::Connect;
    } else if (type == "DISCONNECT") {
        event.kind = Event::Disconnect;
        if (fields.size() > 3) {
            bool ok = false;
            const int seconds = fields[3].trimmed().toInt(&ok);
            // A duration that is not a number or is negative leaves -1, which marks a duration
            // that was not sent.
            if (ok && seconds >= 0)
                event.durationSeconds = seconds;
        }
    } else {
        return std::nullopt;
    }
    return event;
}
