// Any file on disk as an INI document: parsing never crashes, and what is written back
// reads back to the same text.
#include "store/TIniDocument.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TIniDocument doc =
        TIniDocument::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QByteArray once = doc.serialize();
    if (TIniDocument::parse(once).serialize() != once)
        std::abort();
    return 0;
}
