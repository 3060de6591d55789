#pragma once
/**
 * The lines an NCID server sends its clients (the NCID client API). At the start: "200"
 * greeting, maybe "210" and the call log ("CIDLOG:"), "25x" and "300 End of connection
 * startup". Then per call:
 *
 *   CID: *DATE*12152026*TIME*1403*LINE*POTS*NMBR*0301234567*MESG*NONE*NAME*DOE JOHN*
 *   CIDINFO: *LINE*POTS*RING*2*TIME*14:03:11*             the second ring
 *   CIDINFO: *LINE*POTS*RING*-1*TIME*14:03:59*            RING 0, -1 or -2: ringing is over
 *
 * Values are "*"-free text; labels this program does not use are skipped, and so are the
 * other line types (messages, blocked calls, outgoing calls, relayed modem lines). No
 * I/O, so it can be tested and fuzzed on its own.
 */
#include <QByteArray>
#include <QString>
#include <optional>

class NcidParser
{
public:
    struct Event
    {
        enum Kind
        {
            /** "200 ...": the server's greeting, the first line of a connection. */
            Greeting,
            /** A caller: number, name and the caller-ID flags (8 number, 4 name, 1 withheld). */
            CallerId,
            /** A ring of a call on line (RING n, n > 0; ring is n). */
            Ring,
            /**
             * Ringing stopped on line: ring 0 answered, -1 ended without an answer, -2 hung
             * up after an answer. The call counts as over either way.
             */
            CallEnded
        };
        Kind kind = Greeting;
        /** The server's name for the telephone line the call is on ("LINE"); may be empty. */
        QString line;
        QString number;
        QString name;
        int flags = 0;
        /** Ring and CallEnded: the RING value. */
        int ring = 0;
        bool operator==(const Event&) const = default;
    };

    /** The event one line carries; nothing for lines this program does not act on. */
    static std::optional<Event> parseLine(const QByteArray& line);
};
