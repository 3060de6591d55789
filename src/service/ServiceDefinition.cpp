#include "service/ServiceDefinition.h"

#include "common/Rt_common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTextStream>

namespace {

const QString systemUnitDirectory = QStringLiteral("/etc/systemd/system");

bool systemdRunning()
{
    return QFileInfo::exists(QStringLiteral("/run/systemd/system"));
}

/** systemctl applies only to its own unit folder; a test folder never touches the system. */
bool managesSystemUnits()
{
    return QDir::cleanPath(ServiceUnitDirectory()) == systemUnitDirectory && systemdRunning();
}

/**
 * The path as one ExecStart word: quoted, with the characters systemd would otherwise read
 * as specifiers ("%"), variables ("$"), quotes or escapes made literal.
 */
QString execWord(const QString& path)
{
    QString word;
    for (const QChar c : path) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            word += QLatin1Char('\\');
        else if (c == QLatin1Char('%') || c == QLatin1Char('$'))
            word += c;
        word += c;
    }
    return QLatin1Char('"') + word + QLatin1Char('"');
}

/** A path as one word of a path list (ReadWritePaths=): quoted, "%" made literal. */
QString pathWord(const QString& path)
{
    QString word;
    for (const QChar c : path) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            word += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            word += c;
        word += c;
    }
    return QLatin1Char('"') + word + QLatin1Char('"');
}

bool runTool(const QString& program, const QStringList& arguments, QTextStream& err)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        err << "ringtell-service: " << program << " " << arguments.join(QLatin1Char(' '))
            << " failed"
            << (process.error() == QProcess::FailedToStart ? QStringLiteral(" to start")
                                                           : QString())
            << Qt::endl;
        return false;
    }
    return true;
}

bool runSystemctl(const QStringList& arguments, QTextStream& err)
{
    return runTool(QStringLiteral("systemctl"), arguments, err);
}

int install(const QString& executablePath, bool silent, QTextStream& out, QTextStream& err)
{
    const bool installed = IsInstalledProgram();
    for (const QChar c : executablePath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // A line break in the path would end the ExecStart line and start another.
            err << "ringtell-service: the program's path holds control characters; move it"
                << Qt::endl;
            return 1;
        }
    }
    const QString folder = ServiceUnitDirectory();
    const QString path = QDir(folder).filePath(QLatin1String(ServiceUnitName));
    if (!QDir().mkpath(folder)) {
        err << "ringtell-service: cannot create " << folder << Qt::endl;
        return 1;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(ServiceUnitText(executablePath, installed).toUtf8()) < 0 || !file.commit()) {
        err << "ringtell-service: cannot write " << path << ": " << file.errorString() << Qt::endl;
        return 1;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::ReadOther);
    // An installed daemon runs as its own user, which must exist before the unit starts;
    // the package's scripts do the same.
    if (installed && managesSystemUnits() &&
        (!runTool(QStringLiteral("systemd-sysusers"), {QStringLiteral("ringtell.conf")}, err) ||
         !runTool(QStringLiteral("systemd-tmpfiles"),
                  {QStringLiteral("--create"), QStringLiteral("ringtell.conf")}, err)))
        return 1;
    if (!silent)
        out << "Service " << ServiceName << " installed as " << path << Qt::endl;
    if (managesSystemUnits()) {
        if (!runSystemctl({QStringLiteral("daemon-reload")}, err) ||
            !runSystemctl({QStringLiteral("enable"), QLatin1String(ServiceUnitName)}, err))
            return 1;
        if (!silent)
            out << "It starts with the system; start it now with: systemctl start "
                << ServiceUnitName << Qt::endl;
    } else if (!silent) {
        out << "To have it start with the system, run:" << Qt::endl;
        if (installed)
            out << "  systemd-sysusers ringtell.conf && systemd-tmpfiles --create ringtell.conf"
                << Qt::endl;
        out << "  systemctl daemon-reload && systemctl enable --now " << ServiceUnitName
            << Qt::endl;
    }
    return 0;
}

int uninstall(bool silent, QTextStream& out, QTextStream& err)
{
    const QString path = QDir(ServiceUnitDirectory()).filePath(QLatin1String(ServiceUnitName));
    if (!QFileInfo::exists(path)) {
        err << "ringtell-service: service " << ServiceName << " is not installed (" << path
            << " not found)" << Qt::endl;
        return 1;
    }
    const bool managed = managesSystemUnits();
    if (managed)
        runSystemctl(
            {QStringLiteral("disable"), QStringLiteral("--now"), QLatin1String(ServiceUnitName)},
            err); // a unit that was never enabled is still removed
    if (!QFile::remove(path)) {
        err << "ringtell-service: cannot remove " << path << Qt::endl;
        return 1;
    }
    if (managed)
        runSystemctl({QStringLiteral("daemon-reload")}, err);
    if (!silent) {
        out << "Service " << ServiceName << " removed (" << path << ")" << Qt::endl;
        if (!managed)
            out << "If systemd knew it, run: systemctl disable " << ServiceUnitName
                << " && systemctl daemon-reload" << Qt::endl;
    }
    return 0;
}

} // namespace

TServiceCommand ParseServiceCommandLine(const QStringList& arguments)
{
    TServiceCommand command;
    for (const QString& argument : arguments) {
        // The bare word is the Linux habit (ringtell-service install); "/" and "-" are kept.
        QString name = argument;
        if (argument.startsWith(QLatin1String("--")))
            name = argument.mid(2);
        else if (argument.startsWith(QLatin1Char('/')) || argument.startsWith(QLatin1Char('-')))
            name = argument.mid(1);
        if (name.compare(QLatin1String("install"), Qt::CaseInsensitive) == 0)
            command.install = true;
        else if (name.compare(QLatin1String("uninstall"), Qt::CaseInsensitive) == 0)
            command.uninstall = true;
        else if (name.compare(QLatin1String("silent"), Qt::CaseInsensitive) == 0)
            command.silent = true;
        else
            command.others << argument;
    }
    return command;
}

QString ServiceUnitDirectory()
{
    const QString folder = qEnvironmentVariable("RINGTELL_UNIT_DIR");
    return folder.isEmpty() ? systemUnitDirectory : folder;
}

QString ServiceUnitText(const QString& executablePath, bool installed)
{
    QString text;
    QTextStream s(&text);
    s << "# Written by ringtell-service INSTALL; removed by ringtell-service UNINSTALL.\n"
      << "[Unit]\n"
      << "Description=" << ServiceName << " - Ringtell caller ID server\n"
      << "Documentation=man:ringtell-service(8)\n"
      // A line or an output may be a host on the network (fritzbox://, MQTT): the daemon
      // starts once the network is up rather than failing its first connections.
      << "Wants=network-online.target\n"
      << "After=network-online.target\n"
      << "\n"
      << "[Service]\n"
      << "Type=notify\n"
      << "NotifyAccess=main\n"
      << "ExecStart=" << execWord(executablePath) << "\n"
      << "Restart=on-failure\n"
      << "WatchdogSec=30\n"
      << "TimeoutStartSec=90\n";
    if (installed) {
        // Its own user, with the serial devices through their group; the caller list, the
        // pictures, the call history and the log in its state folder.
        s << "User=" << ServiceUserName << "\n"
          << "Group=" << ServiceUserName << "\n"
          << "SupplementaryGroups=dialout\n"
          << "StateDirectory=ringtell\n"
          << "StateDirectoryMode=0750\n"
          << "Environment=RINGTELL_HOME=%S/ringtell\n";
    } else {
        // A daemon that keeps its files beside itself writes there, wherever it is.
        s << "ReadWritePaths=" << pathWord(QFileInfo(executablePath).absolutePath()) << "\n";
    }
    // The settings file is replaced as a whole (a new file beside it, then a rename), so
    // the daemon writes to its folder, which the package makes group-writable for it.
    s << "ReadWritePaths=" << pathWord(QLatin1Char('-') + QLatin1String(MachineSettingsFolder))
      << "\n"
      // A serial line is locked for other programs by a lock file in the system's lock
      // folder (UUCP style); a private /tmp would hide the lock from them.
      << "ReadWritePaths=-/run/lock\n"
      << "ProtectSystem=strict\n"
      << "ProtectHome=" << (installed ? "yes" : "read-only") << "\n"
      << "PrivateTmp=yes\n"
      << "PrivateMounts=yes\n"
      << "NoNewPrivileges=yes\n"
      << "CapabilityBoundingSet=\n"
      << "DevicePolicy=closed\n"
      << "DeviceAllow=char-ttyS rw\n"
      << "DeviceAllow=char-ttyUSB rw\n"
      << "DeviceAllow=char-ttyACM rw\n"
      << "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
      << "RestrictNamespaces=yes\n"
      << "RestrictRealtime=yes\n"
      << "RestrictSUIDSGID=yes\n"
      << "LockPersonality=yes\n"
      << "MemoryDenyWriteExecute=yes\n"
      << "ProtectClock=yes\n"
      << "ProtectControlGroups=yes\n"
      << "ProtectHostname=yes\n"
      << "ProtectKernelLogs=yes\n"
      << "ProtectKernelModules=yes\n"
      << "ProtectKernelTunables=yes\n"
      << "ProtectProc=invisible\n"
      << "RemoveIPC=yes\n"
      << "SystemCallArchitectures=native\n"
      << "SystemCallFilter=@system-service\n"
      << "SystemCallFilter=~@privileged\n"
      << "SystemCallErrorNumber=EPERM\n"
      << "\n"
      << "[Install]\n"
      << "WantedBy=multi-user.target\n";
    return text;
}

int RunServiceCommand(const TServiceCommand& command, const QString& executablePath,
                      QTextStream& out, QTextStream& err)
{
    if (command.install && command.uninstall) {
        err << "ringtell-service: INSTALL and UNINSTALL cannot be given together" << Qt::endl;
        return 2;
    }
    if (command.install)
        return install(QFileInfo(executablePath).absoluteFilePath(), command.silent, out, err);
    if (command.uninstall)
        return uninstall(command.silent, out, err);
    return 0;
}
