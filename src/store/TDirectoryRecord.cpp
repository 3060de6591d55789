/*
 * Converts a directory entry to its nine-field record and back by fixed position: key, URL, three
 * marker-offset pairs, then EndString.
 */
#include "store/TDirectoryRecord.h"

// Directory is the first text field and holds at most 31 characters, so SetFieldList makes it the
// index.
TDBFieldList TDirectoryRecord::fieldList()
{
    // The offsets are declared with length 10, which an integer field ignores.
    return {{30, true, QStringLiteral("Directory")},
            {200, true, QStringLiteral("URL")},
            {20, true, QStringLiteral("UntilStringFirst")},
            {10, false, QStringLiteral("OffsetFirst")},
            {20, true, QStringLiteral("UntilStringSecond")},
            {10, false, QStringLiteral("OffsetSecond")},
            {20, true, QStringLiteral("UntilStringThird")},
            {10, false, QStringLiteral("OffsetThird")},
            {20, true, QStringLiteral("EndString")}};
}

TDBRecord TDirectoryRecord::toFields() const
{
    return {Directory,         URL,          UntilStringFirst, OffsetFirst,
            UntilStringSecond, OffsetSecond, UntilStringThird, OffsetThird,
            EndString};
}

TDirectoryRecord TDirectoryRecord::fromFields(const TDBRecord& fields)
{
    // value(i) yields an invalid QVariant past the end, so a short record gives empty text and
    // zero offsets.
    TDirectoryRecord r;
    r.Directory = fields.value(0).toString();
    r.URL = fields.value(1).toString();
    r.UntilStringFirst = fields.value(2).toString();
    r.OffsetFirst = fields.value(3).toInt();
    r.UntilStringSecond = fields.value(4).toString();
    r.OffsetSecond = fields.value(5).toInt();
    r.UntilStringThird = fields.value(6).toString();
    r.OffsetThird = fields.value(7).toInt();
    r.EndString = fields.value(8).toString();
    return r;
}
