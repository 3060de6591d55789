#pragma once
#include "contacts/ContactReader.h"
#include "contacts/TLineSource.h"

#include <QList>

/**
 * Reads a table of contacts: fields separated by ";", "," or a tab (the one the first line
 * holds most of, or the one a first line "sep=X" names), fields in double quotes with ""
 * for a quote and line breaks inside. The name and number columns are found from a header
 * row (Name / Number, German Name / Nummer / Telefon, first and last name columns, several
 * number columns whose headers say mobile, work, home or fax); without a header row the
 * first column is the name and the second the number. Each line is read as UTF-8, or as
 * Latin-1 when it is not UTF-8.
 */
class CsvReader : public ContactReader
{
public:
    explicit CsvReader(QIODevice& device);
    bool next(TContact& contact) override;
    qint64 bytesRead() const override { return m_lines.bytesRead(); }

    static constexpr qsizetype MaxRecordLength = 64 * 1024;
    static constexpr int MaxColumns = 500;

private:
    bool readRecord(QStringList& fields, qint64& line);
    void findColumns(const QStringList& header);

    TLineSource m_lines;
    QChar m_separator;
    bool m_started = false;
    int m_nameColumn = -1;
    int m_givenColumn = -1;
    int m_familyColumn = -1;
    QList<std::pair<int, QString>> m_numberColumns; // column and the type its header names
    QStringList m_firstRow;                         // a first row that is no header
    qint64 m_firstRowLine = 0;
};
