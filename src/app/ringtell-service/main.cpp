/**
 * ringtell-service: the daemon that owns the telephone line and serves every call to the
 * desktop clients. systemd runs it in the foreground (INSTALL writes its unit); the line
 * tools --list-lines and --monitor run instead of the daemon when asked for.
 */
#include "LineMonitor.h"
#include "TServiceWebBackend.h"
#include "WebPasswordCommand.h"

#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "service/ServiceDefinition.h"
#include "service/TRingtellService.h"
#include "service/TSignalWatcher.h"
#include "telephony/TamTapiPro.h"
#include "web/TWebServer.h"
#include "web/TWebSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr char exitCodesHelp[] =
    "\nExit codes:\n"
    "  0  the daemon ended on SIGTERM, SIGINT or SIGHUP (a log line names the signal);\n"
    "     INSTALL or UNINSTALL done; --list-lines found a usable line;\n"
    "     --set-web-password stored the password\n"
    "  1  INSTALL or UNINSTALL failed; --list-lines found no usable line; --monitor\n"
    "     could not open its line; --set-web-password stored nothing\n"
    "  2  the command line was not understood\n"
    "\n"
    "The daemon does not end when it cannot listen for clients (port taken, not a valid\n"
    "port, no permission for ports below 1024) or finds no usable line: it runs on with\n"
    "what it has, and ringtell.log and systemd's status (STATUS=, see 'systemctl status\n"
    "ringtell') say why, e.g. \"not serving (port 50134 is already in use)\". The same holds\n"
    "for the web page (WebPort): one that must not open (WebAddress beyond this machine\n"
    "and no password set) or cannot is told there, and the daemon runs on without it.\n";

/** The web page's part of the status: empty when it is off by choice. */
QString webStatus;

QString statusOf(TRingtellForm& form)
{
    const QString serving =
        form.IPCServer.isListening()
            ? QStringLiteral("serving port %1").arg(form.IPCServer.serverPort())
            : QStringLiteral("not serving (%1)").arg(form.IPCServer.errorString());
    const QString line = form.amTapi()->LineOpen()
                             ? QStringLiteral("line %1 open").arg(form.amTapi()->LineName())
                             : QStringLiteral("no line open");
    QString outputs;
    if (form.NCIDServer.isListening())
        outputs += QStringLiteral(", NCID port %1").arg(form.NCIDServer.serverPort());
    switch (form.MQTTPublisher.state()) {
    case TMqttPublisher::State::Off:
        break;
    case TMqttPublisher::State::Connected:
        outputs += QStringLiteral(", MQTT connected");
        break;
    default:
        outputs += QStringLiteral(", MQTT not connected");
        break;
    }
    return serving + QStringLiteral(", ") + line + outputs + webStatus;
}

/**
 * Opens the web page when WebPort asks for it. A page that must not or cannot open (an
 * address beyond this machine without a password, a port in use) is told in the log, on
 * stderr and in the status; the daemon runs on without it.
 */
void startWebPage(TWebServer& web)
{
    const TWebSettings settings = TWebSettings::Read();
    QString error;
    if (web.Start(settings, error)) {
        WriteLog(QStringLiteral("Web page at ") + web.Url());
        webStatus = QStringLiteral(", web page at ") + web.Url();
    } else if (!error.isEmpty()) {
        WriteLog(error);
        std::fprintf(stderr, "ringtell-service: %s\n", qPrintable(error));
        webStatus = QStringLiteral(", no web page (") + error + QLatin1Char(')');
    }
}

int runDaemon(QCoreApplication& app)
{
    TLineServer::RaiseOpenFileLimit();
    TSignalWatcher stop;
    TRingtellService service;

    TRingtellForm form;
    form.ServiceMode = true;
    QObject::connect(&stop, &TSignalWatcher::terminationSignal, &form, [&form](int signalNumber) {
        WriteLog(QStringLiteral("ringtell-service stopping on ") +
                 TSignalWatcher::SignalName(signalNumber));
        form.RequestTermination();
    });
    form.FormCreate(app.arguments().mid(1)); // does nothing in the service
    form.ServerMode = true;
    form.StartApplication();
    if (stop.terminationRequested())
        return 0;

    TServiceWebBackend webBackend(form);
    TWebServer web(webBackend);
    startWebPage(web);
    QObject::connect(
        &form, &TRingtellForm::callReported, &web,
        [&web](const QString& number, const QString& name) { web.PublishCall(number, name); });

    service.ReportRunning(statusOf(form));
    // The status follows the line: opened, failed, opened again.
    QObject::connect(form.amTapi(), &TamTapiPro::lineFault, &service,
                     [&] { service.setStatusText(statusOf(form)); });
    QObject::connect(form.amTapi(), &TamTapiPro::lineRestored, &service,
                     [&] { service.setStatusText(statusOf(form)); });
    // And the broker: reached, lost, reached again.
    QObject::connect(&form.MQTTPublisher, &TMqttPublisher::connected, &service,
                     [&] { service.setStatusText(statusOf(form)); });
    QObject::connect(&form.MQTTPublisher, &TMqttPublisher::disconnected, &service,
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

    // INSTALL, UNINSTALL and SILENT come bare or with "/" or "-", in any case, which the
    // option parser below would refuse: they are taken out first.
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
                       "install / uninstall (any case, also with / or -; silent for no "
                       "messages) add or remove its systemd unit."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption listOption(
        QStringLiteral("list-lines"),
        QStringLiteral("Print the usable telephone lines and exit. With none, say on stderr "
                       "which devices were tried and why each was refused."));
    const QCommandLineOption monitorOption(
        QStringLiteral("monitor"),
        QStringLiteral("Open LINE and print its events until interrupted."),
        QStringLiteral("LINE"));
    const QCommandLineOption webPasswordOption(
        QStringLiteral("set-web-password"),
        QStringLiteral("Ask for the web page's password and store its salted digest as "
                       "WebPassword (reads one line from stdin when that is no terminal)."));
    parser.addOptions({listOption, monitorOption, webPasswordOption});
    if (!parser.parse(QStringList{app.arguments().first()} + command.others)) {
        std::fprintf(stderr, "ringtell-service: %s\nTry 'ringtell-service --help'.\n",
                     qPrintable(parser.errorText()));
        return ExitUsage;
    }
    // --help-all as well: parse() leaves it to us, and the daemon must not start instead.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText() + QLatin1String(exitCodesHelp)), stdout);
        return ExitOk;
    }
    if (parser.isSet(versionOption))
        parser.showVersion();

    if (parser.isSet(listOption))
        return listLines() ? ExitOk : ExitFailure;

    if (parser.isSet(webPasswordOption))
        return SetWebPassword();

    if (parser.isSet(monitorOption)) {
        const QString line = parser.value(monitorOption);
        LineMonitor monitor;
        TSignalWatcher stop;
        const QString error = monitor.start(line);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "ringtell-service: cannot open %s: %s\n", qPrintable(line),
                         qPrintable(error));
            return ExitFailure;
        }
        if (stop.terminationRequested())
            return 0;
        return app.exec();
    }

    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr,
                     "ringtell-service: unexpected argument '%s'\nTry 'ringtell-service --help'.\n",
                     qPrintable(parser.positionalArguments().first()));
        return ExitUsage;
    }
    return runDaemon(app);
}
