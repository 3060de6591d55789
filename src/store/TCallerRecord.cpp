/*
 * Converts a caller to the record the database moves and back: CallerName first, the 31-character
 * key text, then CallerID of 20 characters.
 */
#include "store/TCallerRecord.h"

TDBFieldList TCallerRecord::fieldList()
{
    return {{NameLength, true, QStringLiteral("CallerName")},
            {IDLength, true, QStringLiteral("CallerID")}};
}

TDBRecord TCallerRecord::toFields() const
{
    return {CallerName, CallerID};
}

TCallerRecord TCallerRecord::fromFields(const TDBRecord& fields)
{
    TCallerRecord r;
    r.CallerName = fields.value(0).toString();
    r.CallerID = fields.value(IDField).toString();
    return r;
}
