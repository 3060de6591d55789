#pragma once
/**
 * One call of the call history and its line in Calls.log: a CSV line of the date and
 * time (ISO 8601 with the offset from UTC), the number, the name (empty when the call
 * carried none), whether the number matched a stored caller ("1" or "0"), and since the
 * calls have states: how it went ("answered", "missed", empty while unknown), the seconds
 * talked (empty when unknown) and the short label of its line:
 *
 *     2026-12-15T09:03:12+01:00,555-123-4567,"Doe, John",1,,,4711
 *     end,2026-12-15T09:03:12+01:00,555-123-4567,answered,42
 *
 * A call is written when it comes, before anyone knows how it goes; the "end" line written
 * when it is over completes the call with that time and number. Readers of the first four
 * fields only skip "end" lines (they have no date first) and ignore the fields after the
 * fourth; lines of those readers' time read as calls of unknown outcome.
 *
 * Fields holding a comma, a quote or blanks at either end are quoted, quotes doubled. A
 * line never holds a line break inside a field: CR, LF and other control characters
 * become blanks when the line is written.
 */
#include "common/TCall.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

struct TCallEntry
{
    /** Longer numbers and names are cut, so that every line stays short. */
    static constexpr int MaxFieldChars = 200;
    /** No line written is longer; a longer line in the file is no call. */
    static constexpr qsizetype MaxLineBytes = 4096;

    TCallEntry() = default;
    /** A call as it comes in: how it goes is not known yet. */
    TCallEntry(const QDateTime& time, const QString& number, const QString& name, bool known)
        : Time(time), Number(number), Name(name), Known(known)
    {}

    QDateTime Time;
    QString Number;
    QString Name;
    /** The number matched a stored caller; Name is then that caller's name. */
    bool Known = false;
    TCall::Outcome Outcome = TCall::Outcome::Unknown;
    /** Seconds talked; -1 when unknown. */
    int DurationSeconds = -1;
    /** The short label of the line the call came in on; empty when unknown. */
    QString Line;

    /**
     * The entry of a handled call: its number as shown, the name to show (the stored
     * caller's), whether the list knows it, and how it went as far as the line told.
     */
    static TCallEntry FromCall(const TCall& call);

    /** The entry's line of Calls.log, LF included. */
    QByteArray ToLine() const;
    /** The "end" line that completes this entry's call with its Outcome and DurationSeconds. */
    QByteArray ToEndLine() const;
    /**
     * Reads an "end" line into Time, Number, Outcome and DurationSeconds of entry; false
     * for any other line.
     */
    static bool FromEndLine(QByteArrayView line, TCallEntry& entry);
    /** Takes the outcome and duration of an "end" line read by FromEndLine. */
    void Complete(const TCallEntry& end);
    /** The same call as other: the same time and number. */
    bool SameCall(const TCallEntry& other) const
    {
        return Time == other.Time && Number == other.Number;
    }
    /** "answered", "missed" or "unknown". */
    static QString OutcomeText(TCall::Outcome outcome);
    /**
     * Reads one line (its line end removed, a CR before it allowed). Lines written by
     * hand are taken as far as they make sense: a missing name is empty, a missing or
     * unknown flag is "not matched", an unknown outcome or duration is unknown, fields
     * beyond the seventh are ignored, and a line
     * that is no valid UTF-8 is read as Latin-1. False for a line without a valid date
     * and time, or with a quote left open.
     */
    static bool FromLine(QByteArrayView line, TCallEntry& entry);
    /**
     * Whether filter is found in the number or the name, without regard to letter case;
     * a filter of digits (with blanks or - / . ( ) +) also finds numbers written with
     * other separators. An empty filter matches every call.
     */
    bool Matches(const QString& filter) const;

    bool operator==(const TCallEntry&) const = default;
};
