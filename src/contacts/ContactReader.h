#pragma once
#include "contacts/TContact.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

enum class ContactFormat
{
    Unknown,
    VCard,
    FritzBox,
    Csv,
};

/** "vcard", "fritzbox" or "csv" (as --format takes them); Unknown for anything else. */
ContactFormat ContactFormatFromName(const QString& name);

/**
 * The format of a contacts file told from its first bytes: a vCard begins with BEGIN:VCARD, a
 * Fritz!Box phonebook is XML, and other text with a separator in its first line is CSV.
 * Binary data (NUL bytes, many control characters) is Unknown.
 */
ContactFormat DetectContactFormat(QByteArrayView head);

/**
 * Reads the contacts of one file, one at a time, so that a file of any size is read in
 * bounded memory. A reader never throws: what it cannot read it reports through problems()
 * and goes on where it can; error() tells why it stopped early.
 */
class ContactReader
{
public:
    virtual ~ContactReader() = default;

    /** The next contact; false at the end of the file or when reading cannot go on. */
    virtual bool next(TContact& contact) = 0;
    /** Bytes of the file read so far (for a progress display). */
    virtual qint64 bytesRead() const = 0;

    /** Why reading stopped before the end of the file; empty when it reached the end. */
    QString error() const { return m_error; }
    /** Parts of the file left out, each with its place ("line 12: ..."), in file order. */
    QStringList problems() const { return m_problems; }

    /** A reader of format on device, which must stay open while the reader lives. */
    static std::unique_ptr<ContactReader> create(ContactFormat format, QIODevice& device);

    /** The most problems kept; more are counted in one last line. */
    static constexpr int MaxProblems = 200;

protected:
    void addProblem(qint64 line, const QString& text);
    void setError(qint64 line, const QString& text);

private:
    QString m_error;
    QStringList m_problems;
    qint64 m_moreProblems = 0;
};
