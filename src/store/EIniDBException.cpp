/*
 * Gives each negative status of the INI file layer a fixed English message and throws the
 * exception class that matches it. The base exception keeps the code, the message and a UTF-8 copy
 * of the message, which it returns from what().
 */
#include "store/EIniDBException.h"

#include "store/TIniDatabase.h"

// m_what keeps the UTF-8 bytes inside the exception, so the pointer what() returns stays valid as
// long as the exception lives.
EIniDBException::EIniDBException(int code, const QString& message)
    : m_code(code), m_message(message), m_what(message.toUtf8())
{}

QString IniDBErrorMessage(int status)
{
    switch (status) {
    case IDB_KEY_TOO_LONG:
        return QStringLiteral("Key string too long");
    case IDB_DATA_TOO_LARGE:
        return QStringLiteral("Data string too long");
    case IDB_NO_FIELDS:
        return QStringLiteral("No fields defined in database");
    case IDB_WRITE_ERROR:
        return QStringLiteral("Generic INI file write error");
    case IDB_READ_ERROR:
        return QStringLiteral("Generic INI file read error");
    case IDB_NO_INDEX:
        return QStringLiteral("No index defined for database");
    case IDB_RECORD_EXISTS:
        return QStringLiteral("Record already exists");
    case IDB_RECORD_NOT_FOUND:
        return QStringLiteral("Record not found in database");
    case IDB_BAD_TEXT:
        return QStringLiteral("Text not allowed in database");
    case IDB_DATABASE_FULL:
        return QStringLiteral("Maximum database records (999) reached");
    case IDB_DATABASE_EMPTY:
        return QStringLiteral("No records in database");
    case IDB_NOT_PREPARED:
        return QStringLiteral("iPrepareIniDatabase not called");
    case IDB_BAD_FIELD_LIST:
        return QStringLiteral("Bad field list in INI component");
    case IDB_BAD_INDEX_FIELD:
        return QStringLiteral("Bad field index in INI component");
    default:
        // An unknown negative code still gets a message with its number, for example -42 gives
        // "INI database error -42". Zero and positive codes get an empty string.
        return status < 0 ? QStringLiteral("INI database error %1").arg(status) : QString();
    }
}

int CheckIniDBStatus(int status)
{
    // A non-negative status is returned unchanged, so a call can be wrapped and its result used
    // directly.
    if (status >= 0)
        return status;
    const QString m = IniDBErrorMessage(status);
    switch (status) {
    case IDB_KEY_TOO_LONG:
        throw EKeyTooLong(status, m);
    case IDB_DATA_TOO_LARGE:
        throw EDataTooLarge(status, m);
    case IDB_WRITE_ERROR:
        throw EIniWrite(status, m);
    case IDB_READ_ERROR:
        throw EIniRead(status, m);
    case IDB_RECORD_EXISTS:
        throw ERecordExists(status, m);
    case IDB_RECORD_NOT_FOUND:
        throw ERecordNotFound(status, m);
    case IDB_BAD_TEXT:
        throw EBadText(status, m);
    case IDB_DATABASE_FULL:
        throw EDatabaseFull(status, m);
    case IDB_DATABASE_EMPTY:
        throw EDatabaseEmpty(status, m);
    case IDB_BAD_FIELD_LIST:
        throw EBadFieldList(status, m);
    case IDB_BAD_INDEX_FIELD:
        throw EBadFieldForIndex(status, m);
    // Every negative status not listed above, such as IDB_NO_INDEX or IDB_NOT_PREPARED or an
    // unknown code, is thrown as EInternal, which derives from EGeneral rather than EINI.
    default:
        throw EInternal(status, m);
    }
}
