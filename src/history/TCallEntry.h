#pragma once
/**
 * One call of the call history and its line in Calls.log: a CSV line of the date and
 * time (ISO 8601 with the offset from UTC), the number, the name (empty when the call
 * carried none) and whether the number matched a stored caller ("1" or "0"):
 *
 *     2026-12-15T09:03:12+01:00,555-123-4567,"Doe, John",1
 *
 * Fields holding a comma, a quote or blanks at either end are quoted, quotes doubled. A
 * line never holds a line break inside a field: CR, LF and other control characters
 * become blanks when the line is written.
 */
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

    QDateTime Time;
    QString Number;
    QString Name;
    /** The number matched a stored caller; Name is then that caller's name. */
    bool Known = false;

    /** The entry's line of Calls.log, LF included. */
    QByteArray ToLine() const;
    /**
     * Reads one line (its line end removed, a CR before it allowed). Lines written by
     * hand are taken as far as they make sense: a missing name is empty, a missing or
     * unknown flag is "not matched", fields beyond the fourth are ignored, and a line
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
