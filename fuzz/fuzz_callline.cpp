// Lines from a call-sharing server, and call lines built from any number and name: a
// built line is always exactly one line and reads back as a call.
#include "sharing/CallLine.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString number, name;
    ParseCallLine(text, &number, &name);

    const qsizetype half = text.size() / 2;
    const QByteArray line = BuildCallLine(text.left(half), text.mid(half));
    if (!line.endsWith("\r\n") || line.count('\n') != 1 || line.count('\r') != 1)
        std::abort();
    if (!ParseCallLine(QString::fromUtf8(line.chopped(1)), &number, &name))
        std::abort();
    return 0;
}
