/**
 * ringtell-service: the daemon that owns the telephone line and serves every call to the
 * desktop clients. systemd runs it in the foreground (INSTALL writes its unit); the line
 * tools --list-lines and --monitor run instead of the daemon when asked for.
 */
#include "LineMonitor.h"
#include "SettingsCommand.h"
#include "TServiceWebBackend.h"
#include "WebPageOutput.h"
#include "WebPasswordCommand.h"

#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "service/ServiceDefinition.h"
#include "service/TRingtellService.h"
#include "service/TSignalWatcher.h"
#include "settings/SettingsFiles.h"
#include "sharing/TLineServer.h"
#include "telephony/TamTapiPro.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// These values match the codes listed in exitCodesHelp.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// This text is appended to Qt's generated help text for --help and --help-all.
constexpr char exitCodesHelp[] =
    "\nExit codes:\n"
    "  0  the daemon ended on SIGTERM, SIGINT or SIGHUP (a log line names the signal);\n"
    "     INSTALL or UNINSTALL done; --list-lines found a usable line;\n"
    "     --set-web-password stored the password; --set stored its values (or they were\n"
    "     in effect already); --get printed the values\n"
    "  1  INSTALL or UNINSTALL failed; --list-lines found no usable line; --monitor\n"
    "     could not open its line; --set-web-password stored nothing; --set could not\n"
    "     store its values (stderr names the files tried and why)\n"
    "  2  the command line was not understood; --set or --get named no setting, or --set\n"
    "     gave a value its setting cannot take (nothing is stored then)\n"
    "\n"
    "Settings: the daemon reads section [Settings] of the machine's file,\n"
    "$XDG_CONFIG_DIRS (/etc/xdg)/Vel Consulting/Ringtell.conf, or $RINGTELL_SETTINGS.\n"
    "--set and --get work as the desktop program does for the person who runs them:\n"
    "their own ~/.config/Vel Consulting/Ringtell.conf is read first, and a value goes to\n"
    "the machine's file when they may write it (root), else to their own. The web page's\n"
    "settings (Web...) are the daemon's alone and live in the machine's file only.\n"
    "\n"
    "Log: ringtell.log in the data folder, renamed to ringtell.log.1 at 1 MB. Under\n"
    "systemd (JOURNAL_STREAM) or with --log=journal every line also goes to stderr with\n"
    "its priority (<3> error ... <7> debug) for the journal.\n"
    "\n"
    "The daemon does not end when it cannot listen for clients (port taken, not a valid\n"
    "port, no permission for ports below 1024) or finds no usable line: it runs on with\n"
    "what it has, and ringtell.log and systemd's status (STATUS=, see 'systemctl status\n"
    "ringtell') say why, e.g. \"not serving (port 50134 is already in use)\". The same holds\n"
    "for the web page (WebPort): one that must not open (WebAddress beyond this machine\n"
    "and no password set) or cannot is told there, and the daemon runs on without it.\n";

/** "serving port 50134, line /dev/ttyACM0 open, NCID port 3333, MQTT connected, ...". */
QString statusOf(TRingtellForm& form)
{
    const QString line = form.amTapi()->LineOpen()
                             ? QStringLiteral("line %1 open").arg(form.amTapi()->LineName())
                             : QStringLiteral("no line open");
    // The order is sharing status, then the line, then the other outputs, all joined with ", ".
    return (QStringList{form.Outputs().sharingStatus(), line} + form.Outputs().otherStatus())
        .join(QStringLiteral(", "));
}

int runDaemon(QCoreApplication& app)
{
    TLineServer::RaiseOpenFileLimit();
    // The watcher exists before the form starts, and terminationRequested is checked after
    // StartApplication, so a stop signal that arrives during start-up is still seen.
    TSignalWatcher stop;
    TRingtellService service;

    TRingtellForm form;
    // Service mode is set before FormCreate and StartApplication run.
    form.SetServiceMode(true);
    QObject::connect(&stop, &TSignalWatcher::terminationSignal, &form, [&form](int signalNumber) {
        WriteLog(LogPriority::Notice, QStringLiteral("ringtell-service stopping on ") +
                                          TSignalWatcher::SignalName(signalNumber));
        form.RequestTermination();
    });
    form.FormCreate(app.arguments().mid(1)); // does nothing in the service
    form.SetServerMode(true);
    // The web page is one more output of the calls, opened with the others.
    TServiceWebBackend webBackend(form);
    // The web output and its backend are locals declared after the form, so both are destroyed
    // before it. Each return path removes the output from Outputs first, so Outputs holds no
    // pointer to it once it is gone.
    WebPageOutput web(webBackend);
    form.Outputs().add(&web);
    form.StartApplication();
    // When a stop signal came during start-up, the function returns 0 without reporting running
    // and without entering the event loop.
    if (stop.terminationRequested()) {
        form.Outputs().remove(&web);
        return 0;
    }

    // Running is reported only after StartApplication, together with the first status line.
    service.ReportRunning(statusOf(form));
    // The status follows the line (opened, failed, opened again) and the outputs (a broker
    // reached, lost, reached again).
    const auto updateStatus = [&] {
        service.setStatusText(statusOf(form));
    };
    QObject::connect(form.amTapi(), &TamTapiPro::lineFault, &service, updateStatus);
    QObject::connect(form.amTapi(), &TamTapiPro::lineRestored, &service, updateStatus);
    QObject::connect(&form.Outputs(), &CallOutputs::statusChanged, &service, updateStatus);
    const int rc = app.exec();
    // The stop is reported once the event loop has ended, and app.exec's result becomes the exit
    // code.
    service.ReportStopping();
    form.Outputs().remove(&web);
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
    // Install and uninstall are handled before the option parser exists, and they return without
    // looking at any other option.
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
    const QCommandLineOption setOption(
        QStringLiteral("set"),
        QStringLiteral("Store VALUE as the setting NAME in [Settings] (a name of the settings "
                       "table, any letter case; an empty VALUE means the default). May be "
                       "given several times; a name or value that is refused stores nothing."),
        QStringLiteral("NAME=VALUE"));
    const QCommandLineOption getOption(
        QStringLiteral("get"),
        QStringLiteral("Print the value of the setting NAME that the programs read, the "
                       "default when none is stored. May be given several times."),
        QStringLiteral("NAME"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("journal: every log line also goes to stderr with its priority, as "
                       "under systemd when JOURNAL_STREAM names stderr."),
        QStringLiteral("TARGET"));
    parser.addOptions(
        {listOption, monitorOption, webPasswordOption, setOption, getOption, logOption});
    // The parser gets the program name plus whatever ParseServiceCommandLine left in others.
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
    // QCommandLineParser::showVersion prints the version and exits the process.
    if (parser.isSet(versionOption))
        parser.showVersion();
    // --log is handled before any command is dispatched, so journal logging applies to whichever
    // one runs.
    if (parser.isSet(logOption)) {
        if (parser.value(logOption) != QLatin1String("journal")) {
            std::fprintf(stderr,
                         "ringtell-service: --log takes \"journal\", not \"%s\"\n"
                         "Try 'ringtell-service --help'.\n",
                         qPrintable(parser.value(logOption)));
            return ExitUsage;
        }
        SetJournalLogging(true);
    }

    // The settings commands serve the person who runs them, as the desktop program does.
    if (parser.isSet(setOption) || parser.isSet(getOption)) {
        // A value containing a blank that was split by the shell shows up here as a stray
        // positional argument.
        if (!parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr,
                         "ringtell-service: unexpected argument '%s' (a value with blanks goes "
                         "in quotes: --set 'NAME=A B')\nTry 'ringtell-service --help'.\n",
                         qPrintable(parser.positionalArguments().first()));
            return ExitUsage;
        }
        return RunSettingsCommand(parser.values(setOption), parser.values(getOption));
    }

    if (parser.isSet(listOption))
        return listLines() ? ExitOk : ExitFailure;

    if (parser.isSet(webPasswordOption))
        return SetWebPassword();
    // The daemon and its line tools read the machine's settings alone.
    SettingsFiles::setScope(SettingsFiles::Scope::Machine);

    // The watcher is made before the line opens. A signal that arrives during the open makes this
    // return 0 instead of entering the event loop.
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

    // Positional arguments are refused here because the daemon takes none.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr,
                     "ringtell-service: unexpected argument '%s'\nTry 'ringtell-service --help'.\n",
                     qPrintable(parser.positionalArguments().first()));
        return ExitUsage;
    }
    // Only reached when no tool option was given, so the bare command runs the daemon.
    return runDaemon(app);
}
