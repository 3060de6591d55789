// Whatever a serial device sends: split at arbitrary points, it must never crash, and the
// parser's buffer must stay bounded.
#include "telephony/CallerIdParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CallerIdParser parser;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first byte chooses where the read is split, as a device delivers in pieces.
    const qsizetype cut = size > 0 ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    for (const CallerIdParser::Report& r :
         parser.feed(bytes.left(cut)) + parser.feed(bytes.mid(cut)))
        if (r.kind == CallerIdParser::Report::CallerId && r.flags < 0)
            std::abort();
    for (const QByteArray& line : bytes.split('\r'))
        CallerIdParser::parseLine(line);
    return 0;
}
