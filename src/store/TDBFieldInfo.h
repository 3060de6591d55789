#pragma once
#include <QList>
#include <QString>
#include <QVariant>

/** One field of a record database, in record order. */
struct TDBFieldInfo
{
    /** For a text field the most characters it holds; ignored for an integer field. */
    quint16 MaxLength = 0;
    /** True for a text field, false for a 32-bit signed integer field. */
    bool IsText = true;
    /** At most 21 characters. */
    QString Name;
};

using TDBFieldList = QList<TDBFieldInfo>;

/**
 * A record as the database moves it: one value per field in field order, a QString for a
 * text field and an int for an integer field.
 */
using TDBRecord = QList<QVariant>;
