// Whatever a Fritz!Box call monitor or an NCID server sends: cut into lines at arbitrary
// read boundaries, the buffer stays within its cap, nothing crashes, and every event holds
// clean text (no control character, nothing lost to a failed decoding) and sane flags.
#include "telephony/FritzBoxParser.h"
#include "telephony/LineSplitter.h"
#include "telephony/NcidParser.h"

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

void parse(const QByteArray& line)
{
    if (const auto e = FritzBoxParser::parseLine(line)) {
        for (const QChar c : e->connection)
            if (!c.isDigit())
                std::abort();
        if (e->connection.isEmpty() || !cleanText(e->caller) ||
            (e->kind != FritzBoxParser::Event::Ring && !e->caller.isEmpty()))
            std::abort();
    }
    if (const auto e = NcidParser::parseLine(line)) {
        if (e->flags & ~13 || !cleanText(e->number) || !cleanText(e->name) || !cleanText(e->line))
            std::abort();
        // A number or name is only there with its flag, and a withheld number is empty.
        if (((e->flags & 8) != 0) != !e->number.isEmpty() ||
            ((e->flags & 4) != 0) != !e->name.isEmpty() || ((e->flags & 1) && (e->flags & 8)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first byte chooses where the read is split, as a socket delivers in pieces.
    const qsizetype cut = size > 0 ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    LineSplitter splitter(256);
    for (const QByteArray& piece : {bytes.left(cut), bytes.mid(cut)}) {
        for (const QByteArray& line : splitter.feed(piece)) {
            if (line.size() > 256 || line.contains('\n'))
                std::abort();
            parse(line);
        }
        if (splitter.pending() > 256)
            std::abort();
    }
    // The parsers also meet lines the splitter would have refused.
    for (const QByteArray& line : bytes.split('\n'))
        parse(line);
    return 0;
}
