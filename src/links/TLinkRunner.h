#pragma once
/**
 * Runs an application link for one call: a D-Bus link sets one property and calls the
 * methods of its command lines on the session bus; a shell script is written to a new
 * private temporary file and run as "/bin/sh FILE" in a process of its own, which the
 * program neither waits for nor asks about.
 *
 *     TLinkRunner runner;
 *     runner.RunApplicationLink(setup.Link(), number, name);
 *
 * The run keeps the event loop going during its pauses (300 ms after each property and
 * call, 1 s after a script's start), so calls, sockets and timers are served meanwhile;
 * the call handler keeps a second call from starting another run.
 *
 * Number and name are made safe before they go into a command line (a double quote is
 * doubled, CR and LF removed) or into a script (a backslash before each double quote,
 * "$", "`" and "\", CR and LF removed), so that inside double quotes they stay one string
 * and run nothing. A script also finds them, as reported, in RINGTELL_CID and RINGTELL_CIN,
 * and the line in RINGTELL_PORT. The script file is removed when the shell has ended, and
 * at the latest when the runner goes.
 */
#include "links/TLink.h"
#include "store/ProfileFile.h"

#include <QList>
#include <QString>

#include <functional>

class TLinkRunner
{
public:
    TLinkRunner();
    ~TLinkRunner();
    TLinkRunner(const TLinkRunner&) = delete;
    TLinkRunner& operator=(const TLinkRunner&) = delete;

    /**
     * Runs link with the call's number and name. Throws std::runtime_error when the script
     * file cannot be written; reports nothing else.
     */
    void RunApplicationLink(const TLink& link, const QString& number, const QString& name);

    /** The shell that runs scripts ("/bin/sh"). */
    void SetShell(const QString& shell) { m_shell = shell; }
    QString Shell() const { return m_shell; }

    /**
     * Sees each step of a run as it happens: "open SERVICE PATH", "poke LOCATION DATA",
     * "call COMMAND", "wait MS", "script FILE", "close".
     */
    std::function<void(const QString& step)> StepObserver;

    /** Number and name as they go into a command line, and into a script. */
    static QString SafeForCommand(const QString& value);
    static QString SafeForShell(const QString& value);

private:
    void runDBusLink(const TLink& link, const QString& number, const QString& name);
    void runScript(const TLink& link, const QString& number, const QString& name);
    void wait(int ms);
    void step(const QString& text);
    void forgetEndedScripts();

    struct ScriptFile
    {
        QString path;
        TProfileStamp stamp; // the file as written, so that a later file of that name is spared
    };
    QString m_shell = QStringLiteral("/bin/sh");
    QList<ScriptFile> m_scripts;
};
