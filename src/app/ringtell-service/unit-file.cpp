// unit-file PATH: prints the systemd unit of an installed daemon at PATH, the same unit
// that "ringtell-service install" writes, for the installation to ship. A build tool only.
#include "service/ServiceDefinition.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || !args.at(1).startsWith(QLatin1Char('/'))) {
        std::fputs("Usage: unit-file ABSOLUTE-PATH-OF-ringtell-service\n", stderr);
        return 2;
    }
    QString text = ServiceUnitText(args.at(1), true);
    // The unit a package ships is not one that "install" wrote and "uninstall" removes.
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("# Installed with Ringtell; start it with the system by: "
                                "systemctl enable --now %1")
                     .arg(QLatin1String(ServiceUnitName)));
    std::fputs(text.toUtf8().constData(), stdout);
    return 0;
}
