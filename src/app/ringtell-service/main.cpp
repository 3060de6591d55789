/**
 * ringtell-service: the daemon that owns the telephone line. The line tools below run
 * instead of the daemon when their option is given.
 */
#include "LineMonitor.h"
#include "StopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ringtell-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RINGTELL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Ringtell caller-identification daemon."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listOption(
        QStringLiteral("list-lines"), QStringLiteral("Print the usable telephone lines and exit."));
    const QCommandLineOption monitorOption(
        QStringLiteral("monitor"),
        QStringLiteral("Open LINE and print its events until interrupted."),
        QStringLiteral("LINE"));
    parser.addOptions({listOption, monitorOption});
    parser.process(app);

    if (parser.isSet(listOption)) {
        listLines();
        return 0;
    }

    if (parser.isSet(monitorOption)) {
        const QString line = parser.value(monitorOption);
        LineMonitor monitor;
        StopSignals stop;
        QObject::connect(&stop, &StopSignals::stopRequested, &app, &QCoreApplication::quit);
        const QString error = monitor.start(line);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "ringtell-service: cannot open %s: %s\n", qPrintable(line),
                         qPrintable(error));
            return 1;
        }
        return app.exec();
    }

    parser.showHelp(2);
}
