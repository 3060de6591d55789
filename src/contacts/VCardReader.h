#pragma once
#include "contacts/ContactReader.h"
#include "contacts/TLineSource.h"

/**
 * Reads vCard 2.1, 3.0 and 4.0: folded lines, grouped properties, parameters (TYPE,
 * CHARSET, ENCODING=QUOTED-PRINTABLE / BASE64 / b, VALUE=uri) and escaped characters. A
 * contact takes its name from FN (else N, else ORG), every TEL and the first PHOTO given
 * inline (base64 or a data: URI). Text without a CHARSET is read as UTF-8, or as Latin-1
 * where a line is not UTF-8.
 */
class VCardReader : public ContactReader
{
public:
    explicit VCardReader(QIODevice& device);
    bool next(TContact& contact) override;
    qint64 bytesRead() const override { return m_lines.bytesRead(); }

    /** The longest property kept: room for a picture of MaxPhotoBytes in base64. */
    static constexpr qsizetype MaxPropertyLength = 6 * 1024 * 1024;
    static constexpr qsizetype MaxPhotoBytes = 4 * 1024 * 1024;
    /** The most numbers kept of one card. */
    static constexpr int MaxNumbers = 50;

private:
    struct Logical
    {
        QByteArray text;
        bool truncated = false;
        qint64 line = 0;
    };
    bool nextPhysical(QByteArray& line, bool& truncated);
    bool nextLogical(Logical& logical);

    TLineSource m_lines;
    QByteArray m_pending;
    bool m_pendingTruncated = false;
    bool m_hasPending = false;
    QStringList m_unknownCharsets;
};
