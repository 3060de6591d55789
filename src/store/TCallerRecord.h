#pragma once
#include "store/TDBFieldInfo.h"

#include <QString>

/** One caller of Callers.DB; its picture is the file named CallerName + ".bmp". */
struct TCallerRecord
{
    static constexpr int NameLength = 31;
    static constexpr int IDLength = 20;
    /** The position of CallerID among the fields. */
    static constexpr qsizetype IDField = 1;

    QString CallerName; // the key
    QString CallerID;

    static TDBFieldList fieldList();
    TDBRecord toFields() const;
    static TCallerRecord fromFields(const TDBRecord& fields);
    bool operator==(const TCallerRecord&) const = default;
};

/** File name of the caller database in AppFolder. */
inline QString CallerDBFileName()
{
    return QStringLiteral("Callers.DB");
}
