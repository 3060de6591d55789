#pragma once
/**
 * One call as the call handler gathered it, handed as it is to everyone who takes a
 * call: the window, the call-sharing clients, the NCID and MQTT outputs, the web page,
 * the history, the desktop notification, the links and the announcer. Nobody re-derives
 * a fact from a display text: the number as the line reported it, whether it was
 * withheld and which stored caller the list matched are kept apart from what is shown.
 *
 *     call.number          // "555-123-4567", "BLOCKED" or "NO DATA": shown, stored, matched
 *     call.digits          // "5551234567": as reported, without the display's dashes
 *     call.name            // the line's or the directory's name, or "NO DATA"
 *     call.callerName()    // the stored caller's name when the list knows the number
 */
#include <QDateTime>
#include <QString>

struct TCall
{
    /** The number text of a call whose number was withheld. */
    static constexpr QLatin1StringView Blocked{"BLOCKED"};
    /** The number and name texts after a call ended (and of a line that sent neither). */
    static constexpr QLatin1StringView NoData{"NO DATA"};

    enum class State
    {
        Ringing,
        Answered,
        Ended,
    };

    /** How a call ended, as far as its line can tell; a modem cannot, so it stays Unknown. */
    enum class Outcome
    {
        Unknown,
        Answered,
        Missed,
        /** The block list held the call back: nobody was shown it. */
        Blocked,
    };

    /**
     * The number as shown, stored and matched: a ten-character number as AAA-BBB-CCCC,
     * any other as it came; "BLOCKED" when withheld; "NO DATA" after a call ended; empty
     * before the first call.
     */
    QString number;
    /**
     * Tells the calls of one program run apart (the first call is 1); 0 for a call that
     * no line or server reported. A call handled again with what a later report added
     * keeps its id.
     */
    quint64 id = 0;
    /**
     * The line's own name for the call, which tells overlapping calls on one source apart
     * (a Fritz!Box's connection id, an NCID server's line); empty on a modem.
     */
    QString lineCall;
    /**
     * The name: as the line gave it, or as the web directory found it, or "NO DATA" after
     * a call ended; empty when there is none. This is the name spoken and handed to links.
     */
    QString name;
    /** The number as the line reported it, without display dashes; empty when none or withheld. */
    QString digits;
    /** The caller withheld the number. */
    bool withheld = false;
    /** The number came from a call server's line, as that server shows it. */
    bool fromServer = false;
    /** The name the line itself gave; empty when it gave none. */
    QString lineName;
    /** The name a web directory gave; empty when none was asked for or found. */
    QString directoryName;
    /** The stored caller with this number, the one the window shows; empty when none. */
    QString storedName;
    /** The line the call came in on (device path or URL); empty for a call from a server. */
    QString line;
    /**
     * The short name of the line: the number called or the box's line for a Fritz!Box, the
     * server's LINE for an NCID source, the LineLabel setting for a modem; empty when none.
     */
    QString lineLabel;
    QDateTime time;
    State state = State::Ringing;
    /** Rings counted so far; 0 when the line does not count them. */
    int rings = 0;
    /** Set once the call has ended (or, for Answered, once it was answered). */
    Outcome outcome = Outcome::Unknown;
    /** Seconds talked, when the line tells; -1 when it does not. */
    int durationSeconds = -1;
    /**
     * The block list holds the caller: the call is recorded and told as blocked to the
     * outputs that know the word, and popped up, announced, linked or shared with nobody.
     */
    bool blocked = false;

    /** The name is a real name, neither empty nor "NO DATA". */
    bool hasName() const { return !name.isEmpty() && name != NoData; }
    /** The number is a real number, neither withheld, empty nor "NO DATA". */
    bool hasNumber() const { return !withheld && !number.isEmpty() && number != NoData; }
    /** The caller list holds a caller with this number. */
    bool known() const { return !storedName.isEmpty(); }
    /**
     * The name the call-sharing line carries: the call's own name, else the stored
     * caller's (so that clients learn who an imported contact is), else the name text
     * as it stands ("NO DATA" or empty).
     */
    QString sharedName() const { return hasName() || !known() ? name : storedName; }
    /** The caller's name to show: the stored caller's, else the call's own; may be empty. */
    QString callerName() const { return known() ? storedName : hasName() ? name : QString(); }
};
