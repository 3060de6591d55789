#pragma once
/**
 * The lines of the NCID protocol that Ringtell serves to NCID clients (caller-ID displays on
 * phones, TVs and desktops):
 *
 *     200 Ringtell <version>
 *     210 API 1.0 Feature Set 1
 *                                       the client may send HELLO: IDENT: / HELLO: CMD: lines
 *     CIDLOG: *DATE*...*                the call log, oldest first, as CID lines
 *     250 End of call log               (or 251 not sent, 252 empty, 253 no call log)
 *     300 End of connection startup
 *     CID: *DATE*mmddyyyy*TIME*hhmm*LINE*<label>*NMBR*<number>*MESG*NONE*NAME*<name>*
 *     CIDINFO: *LINE*<label>*RING*<n>*TIME*hh:mm:ss*     n: the ring counted, 0 answered,
 *                                                         -1 over unanswered, -2 hung up
 *
 * Every line ends in CR LF and is UTF-8. A "*" in a value would shift every field after it
 * and becomes a blank; CR, LF and NUL become blanks too, so no value can end a line early.
 */
#include "common/TCall.h"
#include "history/TCallEntry.h"

#include <QByteArray>
#include <QList>

/** What an NCID client gets on connecting: who serves it and the feature sets served. */
QByteArray NcidGreeting();

enum class NcidCallLog
{
    /** The server keeps no call log for clients (NCIDCallLog 0). */
    Off,
    /** The client said HELLO: CMD: no_log. */
    NotWanted,
    Send,
};

/** The rest of the start-up once the client's HELLO lines are in: the call log and 300. */
QByteArray NcidStartupEnd(NcidCallLog log, const QList<TCallEntry>& calls);

/** The CIDLOG line of a call of the history, with the same fields as its CID line. */
QByteArray BuildNcidLogLine(const TCallEntry& call);

/** CIDINFO's RING values after the ringing stopped. */
constexpr int NcidRingAnswered = 0;
constexpr int NcidRingEndedUnanswered = -1;
constexpr int NcidRingHungUpAfterAnswer = -2;

/**
 * The CID line of a call. A withheld number goes out as "PRIVATE", a call without a number
 * as "OUT-OF-AREA", each also as the name when the caller has none; a caller without a
 * name otherwise as "NO NAME"; the line as its short label, "-" when it has none.
 */
QByteArray BuildNcidCidLine(const TCall& call);

/** The CIDINFO line that tells NCID clients the RING value of the call on lineLabel at time. */
QByteArray BuildNcidInfoLine(const QString& lineLabel, int ring, const QDateTime& time);

/**
 * The RING value that ends call: -2 when it was answered, else -1 (also when the line
 * could not tell, so that clients still learn that it is over).
 */
int NcidEndRing(const TCall& call);
