// Whatever header values an INVITE, a CANCEL or a line name carries: the identity read from
// them never crashes or hangs, its texts are clean and bounded, a withheld caller has no
// number or name, and a number holds only what can be dialled.
#include "telephony/SipIdentity.h"
#include "telephony/SipLine.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool cleanText(const QString& text, int maxChars)
{
    if (text.size() > 2 * maxChars)
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input is the header values, one per line, in the order of Headers.
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    SipIdentity::Headers headers;
    QByteArray* const fields[] = {&headers.pAssertedIdentity,
                                  &headers.remotePartyId,
                                  &headers.from,
                                  &headers.privacy,
                                  &headers.to,
                                  &headers.requestUri};
    for (qsizetype i = 0; i < lines.size() && i < qsizetype(std::size(fields)); ++i)
        *fields[i] = lines[i];
    const SipIdentity::Caller caller = SipIdentity::callerOf(headers);
    if (!cleanText(caller.name, SipIdentity::MaxNameLength) ||
        !cleanText(caller.called, SipIdentity::MaxNumberLength) ||
        caller.number.size() > SipIdentity::MaxNumberLength)
        std::abort();
    if (caller.withheld && (!caller.number.isEmpty() || !caller.name.isEmpty()))
        std::abort();
    for (qsizetype i = 0; i < caller.number.size(); ++i) {
        const QChar c = caller.number[i];
        if (!(c.isDigit() || c == QLatin1Char('*') || c == QLatin1Char('#') ||
              (c == QLatin1Char('+') && i == 0)))
            std::abort();
    }
    (void)SipIdentity::answeredElsewhere(lines.value(0));
    // A line name: whatever it names is written back as a name it reads as again.
    if (const auto address = SipLine::addressOf(QString::fromUtf8(lines.value(0)))) {
        const auto again = SipLine::addressOf(address->url());
        if (!again || again->url() != address->url())
            std::abort();
    }
    return 0;
}
