#pragma once
/**
 * How ringtell-service is registered with the system: the command-line switches INSTALL,
 * UNINSTALL and SILENT, and the systemd unit they write or remove.
 *
 * The unit goes to $RINGTELL_UNIT_DIR when set, else /etc/systemd/system. systemctl is only
 * run for the system's own unit folder and only when systemd is the running init (else the
 * program says what to run); it is started directly with fixed arguments, never through a
 * shell.
 */
#include <QString>
#include <QStringList>

class QTextStream;

/** The switches found on the command line. */
struct TServiceCommand
{
    bool install = false;
    bool uninstall = false;
    bool silent = false;
    /** Arguments that are none of the three, left for the program's own options. */
    QStringList others;
};

inline constexpr char ServiceName[] = "RingtellService";
inline constexpr char ServiceUnitName[] = "ringtell.service";
/** The system user an installed daemon runs as (its sysusers.d file creates it). */
inline constexpr char ServiceUserName[] = "ringtell";
/**
 * The folder of the machine's settings file as the daemon sees it under systemd, where
 * no XDG_CONFIG_DIRS is set. The installation makes it writable for ServiceUserName's group.
 */
inline constexpr char MachineSettingsFolder[] = "/etc/xdg/Vel Consulting";

/**
 * Reads INSTALL, UNINSTALL and SILENT, each as a bare word or after "/", "-" or "--", in any
 * case. arguments excludes the program name.
 */
TServiceCommand ParseServiceCommandLine(const QStringList& arguments);

/** The unit's folder: $RINGTELL_UNIT_DIR, else /etc/systemd/system. */
QString ServiceUnitDirectory();

/**
 * The unit file's text for a daemon at executablePath (an absolute path), sandboxed so that
 * it may write only its data folder and the settings folder, open only serial devices and
 * reach only IP and local sockets. An installed daemon (installed true), which cannot write
 * beside itself, runs as ServiceUserName with systemd's state folder /var/lib/ringtell as its
 * data folder (RINGTELL_HOME); one that keeps its files beside itself runs as root (without
 * capabilities) and writes its own folder.
 */
QString ServiceUnitText(const QString& executablePath, bool installed = false);

/**
 * Carries out INSTALL or UNINSTALL (whichever the command holds) for the daemon at
 * executablePath (an installed one when the running program is, IsInstalledProgram). Installing
 * an installed daemon into the system's unit folder also creates its user and settings folder
 * (systemd-sysusers, systemd-tmpfiles) from the files the installation put in place. Messages go to
 * out unless the command is SILENT; errors always go to err. Returns the process exit code: 0 on
 * success.
 */
int RunServiceCommand(const TServiceCommand& command, const QString& executablePath,
                      QTextStream& out, QTextStream& err);
