#pragma once
/**
 * The errors of the record database. Every negative status of the file layer becomes one
 * of these, carrying the status and its fixed message.
 */
#include <QByteArray>
#include <QString>

#include <exception>

class EIniDBException : public std::exception
{
public:
    EIniDBException(int code, const QString& message);
    int code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_message;
    QByteArray m_what;
};

/** Errors of the INI file and its records. */
class EINI : public EIniDBException
{
public:
    using EIniDBException::EIniDBException;
};

/** Errors in how the database is used rather than in its file. */
class EGeneral : public EIniDBException
{
public:
    using EIniDBException::EIniDBException;
};

#define RINGTELL_INIDB_ERROR(Name, Base)                                                           \
    class Name : public Base                                                                       \
    {                                                                                              \
    public:                                                                                        \
        using Base::Base;                                                                          \
    };

RINGTELL_INIDB_ERROR(EInternal, EGeneral)
RINGTELL_INIDB_ERROR(EKeyTooLong, EINI)
RINGTELL_INIDB_ERROR(EDataTooLarge, EINI)
RINGTELL_INIDB_ERROR(EIniWrite, EINI)
RINGTELL_INIDB_ERROR(EIniRead, EINI)
RINGTELL_INIDB_ERROR(ERecordExists, EINI)
RINGTELL_INIDB_ERROR(ERecordNotFound, EINI)
RINGTELL_INIDB_ERROR(EBadText, EINI)
RINGTELL_INIDB_ERROR(EDatabaseFull, EINI)
RINGTELL_INIDB_ERROR(EDatabaseEmpty, EINI)
RINGTELL_INIDB_ERROR(EBadFieldList, EINI)
RINGTELL_INIDB_ERROR(EBadFieldForIndex, EINI)

#undef RINGTELL_INIDB_ERROR

/** The fixed message of a status code (empty for 0 and for codes that are no error). */
QString IniDBErrorMessage(int status);

/** Throws the error of a negative status; returns status otherwise. */
int CheckIniDBStatus(int status);
