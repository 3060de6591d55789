// Any bytes as a server's WebDAV multistatus answer: the reader never crashes or hangs, and
// what it gives is either an error or resources with an href each.
#include "carddav/DavMultistatus.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DavMultistatus ms =
        DavMultistatus::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const DavResource& r : ms.responses)
        if (r.href.isEmpty())
            std::abort();
    return 0;
}
