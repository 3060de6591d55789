#pragma once
/**
 * The lines of a Fritz!Box call monitor (TCP port 1012, switched on at the box by
 * dialling #96*5*), one event per line, fields separated by ";":
 *
 *   15.12.26 14:03:11;RING;0;0301234567;4711;SIP0;        incoming: id, caller, called, line
 *   15.12.26 14:03:11;CALL;1;10;4711;0301234567;SIP0;     outgoing
 *   15.12.26 14:03:15;CONNECT;0;10;0301234567;            answered
 *   15.12.26 14:03:59;DISCONNECT;0;42;                    over: id, seconds
 *
 * The id tells the connections of overlapping calls apart. No I/O, so it can be tested
 * and fuzzed on its own.
 */
#include <QByteArray>
#include <QString>
#include <optional>

class FritzBoxParser
{
public:
    struct Event
    {
        enum Kind
        {
            Ring,
            Call,
            Connect,
            Disconnect
        };
        Kind kind = Ring;
        /** The box's connection id, as sent (digits). */
        QString connection;
        /** Ring only: the caller's number; empty when it is withheld. */
        QString caller;
        /** Ring only: the number called, and the box's line it came in on ("SIP0", "POTS"). */
        QString called;
        QString device;
        /** Disconnect only: the seconds talked (0 for a call nobody answered); -1 when unsent. */
        int durationSeconds = -1;
        bool operator==(const Event&) const = default;
    };

    /** The event one line carries; nothing for a line of another form. */
    static std::optional<Event> parseLine(const QByteArray& line);
};
