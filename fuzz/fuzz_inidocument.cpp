// Any file on disk as an INI document: parsing never crashes, what is written back is UTF-8
// whatever the lines were in, and it reads back to the same text.
#include "store/TIniDocument.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TIniDocument doc =
        TIniDocument::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QByteArray once = doc.serialize();
    if (!once.isValidUtf8())
        std::abort();
    if (TIniDocument::parse(once).serialize() != once)
        std::abort();
    return 0;
}
