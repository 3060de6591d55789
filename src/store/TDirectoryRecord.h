#pragma once
#include "store/TDBFieldInfo.h"

#include <QString>

/** One web telephone directory of Directories.DB: address template and the text markers. */
struct TDirectoryRecord
{
    QString Directory; // the key, at most 30 characters
    QString URL;
    QString UntilStringFirst;
    int OffsetFirst = 0;
    QString UntilStringSecond;
    int OffsetSecond = 0;
    QString UntilStringThird;
    int OffsetThird = 0;
    QString EndString;

    static TDBFieldList fieldList();
    TDBRecord toFields() const;
    static TDirectoryRecord fromFields(const TDBRecord& fields);
    bool operator==(const TDirectoryRecord&) const = default;
};

/** File name of the directory database in AppFolder. */
inline QString DirectoryDBFileName()
{
    return QStringLiteral("Directories.DB");
}
