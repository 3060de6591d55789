#pragma once
/**
 * One handled call as the outputs to the home network see it (the NCID-protocol server and
 * the MQTT publisher), taken from the controller's current call when it goes out to the
 * Ringtell clients.
 */
#include <QDateTime>
#include <QString>

struct TCallEvent
{
    /** The number as reported, without the dashes the display puts into 10-digit numbers. */
    QString number;
    /** The caller's name: the stored one for a known caller, else the reported one; may be empty.
     */
    QString name;
    /** The caller hid the number. */
    bool withheld = false;
    /** The caller list holds a record with this number. */
    bool known = false;
    /** The telephone line the call came in on; empty when it came from a call server. */
    QString line;
    QDateTime time;

    /**
     * The event for the controller's current call: displayNumber and name as the call line
     * carries them ("555-123-4567", "BLOCKED", "NO DATA"; the name or "NO DATA").
     */
    static TCallEvent FromCurrentCall(const QString& displayNumber, const QString& name);
};
