/*
 * Searches a record store for every caller whose number equals the given one. It reads the store's
 * key list again on each pass, and it skips and counts a name that is listed but has no record any
 * more, instead of letting that error escape.
 */
#include "store/CallerSearch.h"

#include "common/Rt_common.h"
#include "store/EIniDBException.h"
#include "store/TCustomIniDBase.h"

QList<TCallerRecord> FindCallers(TCustomIniDBase& db, const QString& number, int* vanished)
{
    const QString wanted = CutText(number, TCallerRecord::IDLength);
    QList<TCallerRecord> found;
    int gone = 0;
    // The count is read anew each time round: the list may change while it is searched.
    for (int i = 0; i < db.GetNumRecs(); ++i) {
        const QStringList names = db.GetRecordList();
        // The list can shrink between the count and this read, and stopping here keeps i inside
        // the names just read.
        if (i >= names.size())
            break;
        TCallerRecord record;
        try {
            db.GetRecord(CutText(names.at(i), TCallerRecord::NameLength), record);
        } catch (const ERecordNotFound&) {
            // Only a missing record is caught and counted, and every other store error propagates
            // to the caller.
            ++gone;
            continue;
        }
        if (record.CallerID == wanted)
            found.append(record);
    }
    if (vanished)
        *vanished = gone;
    return found;
}
