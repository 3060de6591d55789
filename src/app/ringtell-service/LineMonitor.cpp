/*
 * Two line tools for the daemon's command line, both built on TamTapiPro. listLines probes each
 * line device by naming it and reading its capability, prints the usable ones and collects the
 * reasons for the others. LineMonitor opens one line and turns each TamTapiPro signal it connects
 * into one printed line. printLine flushes after every line, so a script reading the output
 * through a pipe sees each event as it happens.
 */
#include "LineMonitor.h"

#include "telephony/TamTapiPro.h"

#include <cstdio>

namespace {

void printLine(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
    std::fflush(stream);
}

} // namespace

bool listLines()
{
    TamTapiPro tapi;
    const int count = tapi.LineDeviceCount();
    QStringList refused;
    for (int i = 0; i < count; ++i) {
        const QString name = tapi.GetLineName(i);
        // LineCapability and LineRefusal answer for the line that is currently set, so the name
        // has to be set before either is read.
        tapi.setLineName(name);
        if (tapi.LineCapability() > 0)
            printLine(stdout, name);
        else
            refused << QStringLiteral("  %1: %2").arg(name, tapi.LineRefusal());
    }
    // This is true when at least one device was usable; for example, 3 devices with 2 refused
    // pass. With no devices at all, 0 < 0 fails and control falls through to the no-device
    // message.
    if (refused.size() < count)
        return true;
    if (count == 0) {
        printLine(stderr, QStringLiteral("ringtell-service: no usable telephone line: no serial "
                                         "device was found, and neither the Modem setting nor "
                                         "RINGTELL_LINES names one"));
    } else {
        printLine(stderr, QStringLiteral("ringtell-service: no usable telephone line; tried:\n") +
                              refused.join(QLatin1Char('\n')));
    }
    return false;
}

// The TamTapiPro is a child of the monitor, so it lives exactly as long as the monitor does.
LineMonitor::LineMonitor(QObject* parent) : QObject(parent), m_tapi(new TamTapiPro(this))
{
    connect(
        m_tapi, &TamTapiPro::OnCallerID, this,
        [](const QString& number, const QString& name, int flags) {
            printLine(
                stdout,
                QStringLiteral("CALLERID number=%1 name=%2 flags=%3").arg(number, name).arg(flags));
        });
    connect(m_tapi, &TamTapiPro::OnCallState, this,
            [](const QString& state) { printLine(stdout, QStringLiteral("STATE ") + state); });
    connect(m_tapi, &TamTapiPro::lineFault, this,
            [](const QString& message) { printLine(stdout, QStringLiteral("ERROR ") + message); });
    connect(m_tapi, &TamTapiPro::lineRestored, this, [this] {
        printLine(stderr,
                  QStringLiteral("ringtell-service: %1 is open again").arg(m_tapi->LineName()));
    });
}

QString LineMonitor::start(const QString& line)
{
    m_tapi->setLineName(line);
    m_tapi->setMediaMode(TamTapiPro::MediaModeDataModem);
    m_tapi->setCallPrivilege(TamTapiPro::PrivilegeOwnerMonitor);
    // The name, media mode and privilege are all set before the open. A failing open throws
    // ETapiError, and its message becomes the return value; the "is open" line is printed only
    // after the open succeeds.
    try {
        m_tapi->setLineOpen(true);
    } catch (const ETapiError& e) {
        return e.message();
    }
    printLine(stderr, QStringLiteral("ringtell-service: %1 is open").arg(line));
    return QString();
}
