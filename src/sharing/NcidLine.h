#pragma once
/**
 * The lines of the NCID protocol that Ringtell serves to NCID clients (caller-ID displays on
 * phones, TVs and desktops):
 *
 *     200 Ringtell <version>
 *     251 Call log not sent
 *     300 End of connection startup
 *     CID: *DATE*mmddyyyy*TIME*hhmm*LINE*<line>*NMBR*<number>*MESG*NONE*NAME*<name>*
 *     CIDINFO: *LINE*<line>*RING*-1*TIME*hh:mm:ss*
 *
 * Every line ends in CR LF and is UTF-8. A "*" in a value would shift every field after it
 * and becomes a blank; CR, LF and NUL become blanks too, so no value can end a line early.
 */
#include "common/TCall.h"

#include <QByteArray>

/** What an NCID client gets on connecting: the greeting, no call log, end of start-up. */
QByteArray NcidGreeting();

/**
 * The CID line of a call. A withheld number goes out as "P"; a call without a number as
 * "-"; a caller without a name as "NO NAME"; a call without a line as "-".
 */
QByteArray BuildNcidCidLine(const TCall& call);

/** The CIDINFO line that tells NCID clients the call on line ended at time. */
QByteArray BuildNcidHangupLine(const QString& line, const QDateTime& time);
