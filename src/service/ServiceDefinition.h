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

/**
 * Reads INSTALL, UNINSTALL and SILENT, each as a bare word or after "/", "-" or "--", in any
 * case. arguments excludes the program name.
 */
TServiceCommand ParseServiceCommandLine(const QStringList& arguments);

/** The unit's folder: $RINGTELL_UNIT_DIR, else /etc/systemd/system. */
QString ServiceUnitDirectory();

/**
 * The unit file's text for a daemon at executablePath (an absolute path). An installed
 * daemon (installed true), which cannot write beside itself, gets systemd's state folder
 * /var/lib/ringtell as its data folder (RINGTELL_HOME).
 */
QString ServiceUnitText(const QString& executablePath, bool installed = false);

/**
 * Carries out INSTALL or UNINSTALL (whichever the command holds) for the daemon at
 * executablePath (an installed one when the running program is, IsInstalledProgram). Messages go to
 * out unless the command is SILENT; errors always go to err. Returns the process exit code: 0 on
 * success.
 */
int RunServiceCommand(const TServiceCommand& command, const QString& executablePath,
                      QTextStream& out, QTextStream& err);
