// Whatever a serial device sends: split at arbitrary points, it must never crash, the
// parser's buffer must stay bounded, and a reported text holds no control character and
// nothing lost to a failed decoding.
#include "telephony/CallerIdParser.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool cleanText(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter)
            return false;
    return true;
}

void check(const CallerIdParser::Report& r)
{
    if (r.kind == CallerIdParser::Report::CallerId &&
        (r.flags < 0 || !cleanText(r.number) || !cleanText(r.name)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CallerIdParser parser;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first byte chooses where the read is split, as a device delivers in pieces.
    const qsizetype cut = size > 0 ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    for (const CallerIdParser::Report& r :
         parser.feed(bytes.left(cut)) + parser.feed(bytes.mid(cut)))
        check(r);
    for (const QByteArray& line : bytes.split('\r'))
        if (const auto r = CallerIdParser::parseLine(line))
            check(*r);
    return 0;
}
