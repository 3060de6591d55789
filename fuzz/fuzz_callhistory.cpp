// Lines of the call history as a hand or a crash may leave them, and lines written from
// any number and name: a written line is exactly one line, reads back as the same call,
// and writing what was read gives the same line again.
#include "history/TCallEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TCallEntry read;
    if (TCallEntry::FromLine(bytes, read)) {
        const QByteArray again = read.ToLine();
        TCallEntry reread;
        if (!TCallEntry::FromLine(QByteArrayView(again).chopped(1), reread) ||
            reread.ToLine() != again)
            std::abort();
    }

    const QString text = QString::fromUtf8(bytes.data(), bytes.size());
    const qsizetype half = text.size() / 2;
    const TCallEntry call{QDateTime::currentDateTime(), text.left(half), text.mid(half),
                          (size & 1) != 0};
    const QByteArray line = call.ToLine();
    if (!line.endsWith('\n') || line.count('\n') != 1 || line.contains('\r') ||
        line.size() > TCallEntry::MaxLineBytes)
        std::abort();
    TCallEntry back;
    if (!TCallEntry::FromLine(QByteArrayView(line).chopped(1), back) || back.Known != call.Known ||
        back.ToLine() != line)
        std::abort();
    return 0;
}
