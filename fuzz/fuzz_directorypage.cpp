// A web directory's answer and the markers of a directory record, all from the input: the
// page is decoded and the name cut out of it. Whatever comes in, the name is one line of
// bounded length with no blank or control character at either end.
#include "lookup/DirectoryPage.h"
#include "store/TDirectoryRecord.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fields separated by 0x1F: content type, three markers, end marker, offsets, page.
    const QList<QByteArray> parts =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).split('\x1f');
    const auto part = [&](int i) {
        return parts.value(i);
    };
    const auto text = [&](int i) {
        return QString::fromUtf8(part(i));
    };

    TDirectoryRecord record;
    record.UntilStringFirst = text(1);
    record.UntilStringSecond = text(2);
    record.UntilStringThird = text(3);
    record.EndString = text(4);
    const QByteArray offsets = part(5);
    record.OffsetFirst = offsets.size() > 0 ? int(static_cast<signed char>(offsets[0])) * 9 : 1;
    record.OffsetSecond = offsets.size() > 1 ? int(static_cast<signed char>(offsets[1])) * 9 : 1;
    record.OffsetThird = offsets.size() > 2 ? int(static_cast<signed char>(offsets[2])) * 9 : 1;

    const QString page = DecodePage(part(6), part(0));
    const QString name = ExtractDirectoryName(page, record);

    if (name.size() > 2 * DirectoryCutLength)
        std::abort();
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            std::abort();
    if (!name.isEmpty() && (name.front().isSpace() || name.back().isSpace()))
        std::abort();
    return 0;
}
