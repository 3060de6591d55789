/**
 * ringtell-service: the daemon that owns the telephone line and serves every call to the
 * desktop clients. systemd runs it in the foreground (INSTALL writes its unit); the line
 * tools --list-lines and --monitor run instead of the daemon when asked for.
 */
#include "LineMonitor.h"

#include "core/TRingtellForm.h"
#include "service/ServiceDefinition.h"
#include "service/TRingtellService.h"
#include "service/TSignalWatcher.h"
#include "telephony/TamTapiPro.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

QString statusOf(TRingtellForm& form)
{
    const QString serving =
        form.IPCServer.isListening()
            ? QStringLiteral("serving port %1").arg(form.IPCServer.serverPort())
            : QStringLiteral("not serving (port %1 unavailable)").arg(form.AppSettings.ServerPort);
    const QString line = form.amTapi()->LineOpen()
                             ? QStringLiteral("line %1 open").arg(form.amTapi()->LineName())
                             : QStringLiteral("no line open");
    return serving + QStringLiteral(", ") + line;
}

int runDaemon(QCoreApplication& app)
{
    TIPCServer::RaiseOpenFileLimit();
    TSignalWatcher stop;
    TRingtellService service;

    TRingtellForm form;
    form.ServiceMode = true;
    QObject::connect(&stop, &TSignalWatcher::terminationSignal, &form,
                     [&form](int) { form.RequestTermination(); });
    form.FormCreate(app.arguments().mid(1)); // does nothing in the service
    form.ServerMode = true;
    form.StartApplication();
    if (stop.terminationRequested())
        return 0;

    service.ReportRunning(statusOf(form));
    // The status follows the line: opened, failed, opened again.
    QObject::connect(form.amTapi(), &TamTapiPro::lineFault, &service,
                     [&] { service.setStatusText(statusOf(form)); });
    QObject::connect(form.amTapi(), &TamTapiPro::lineRestored, &service,
                     [&] { service.setStatusText(statusOf(form)); });
    const int rc = app.exec();
    service.ReportStopping();
    return rc;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ringtell-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RINGTELL_VERSION));

    // INSTALL, UNINSTALL and SILENT come with "/" or "-" in any case, which the option
    // parser below would refuse: they are taken out first.
    const TServiceCommand command = ParseServiceCommandLine(app.arguments().mid(1));
    if (command.install || command.uninstall) {
        QTextStream out(stdout), err(stderr);
        return RunServiceCommand(command, QCoreApplication::applicationFilePath(), out, err);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Ringtell caller-identification daemon: watches the telephone line and "
                       "shares every call with the desktop clients over TCP.\n"
                       "Without options it runs in the foreground (systemd's Type=notify).\n"
                       "INSTALL / UNINSTALL (with / or -, any case; SILENT for no messages) "
                       "add or remove its systemd unit."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listOption(
        QStringLiteral("list-lines"), QStringLiteral("Print the usable telephone lines and exit."));
    const QCommandLineOption monitorOption(
        QStringLiteral("monitor"),
        QStringLiteral("Open LINE and print its events until interrupted."),
        QStringLiteral("LINE"));
    parser.addOptions({listOption, monitorOption});
    parser.process(QStringList{app.arguments().first()} + command.others);

    if (parser.isSet(listOption)) {
        listLines();
        return 0;
    }

    if (parser.isSet(monitorOption)) {
        const QString line = parser.value(monitorOption);
        LineMonitor monitor;
        TSignalWatcher stop;
        const QString error = monitor.start(line);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "ringtell-service: cannot open %s: %s\n", qPrintable(line),
                         qPrintable(error));
            return 1;
        }
        if (stop.terminationRequested())
            return 0;
        return app.exec();
    }

    if (!parser.positionalArguments().isEmpty())
        parser.showHelp(2);
    return runDaemon(app);
}
