#pragma once
// Shared by the fuzz targets of the contacts readers: every contact a reader gives from any
// bytes is read to the end, and each number goes through the number rule, whose result must
// fit a caller record whenever it is accepted.
#include "contacts/ContactReader.h"
#include "contacts/ImportNumber.h"
#include "store/TCallerRecord.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

inline int FuzzContactReader(ContactFormat format, const uint8_t* data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buffer.open(QIODevice::ReadOnly);
    const auto reader = ContactReader::create(format, buffer);
    const TNumberRule rule = TNumberRule::FromTexts(QStringLiteral("49"), QStringLiteral("030"));
    TContact contact;
    int count = 0;
    while (reader->next(contact)) {
        if (++count > int(size) + 1 || contact.numbers.size() > 50)
            std::abort();
        for (const TContactNumber& n : contact.numbers) {
            const TImportedNumber imported = NormalizeImportedNumber(n.number, rule);
            if (imported.problem == TImportedNumber::None &&
                (imported.number.isEmpty() || imported.number.size() > TCallerRecord::IDLength))
                std::abort();
        }
    }
    if (reader->bytesRead() > qint64(size) ||
        reader->problems().size() > ContactReader::MaxProblems)
        std::abort();
    return 0;
}
