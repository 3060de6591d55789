/*
 * Reads a password, twice with echo off on a terminal or once from a non-terminal stdin. It checks
 * the length and stores only the digest through Settings::write. Every failure prints its reason
 * and returns 1, and nothing is written before all the checks have passed.
 */
#include "WebPasswordCommand.h"

#include "settings/Settings.h"
#include "web/TWebPassword.h"

#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

constexpr int MinLength = 8;

/** Echo off while the password is typed, back on however the reading ends. */
class NoEcho
{
public:
    NoEcho()
    {
        // When stdin is not a terminal, tcgetattr fails; the terminal is then neither changed nor
        // restored.
        m_active = ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (m_active) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    ~NoEcho()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

bool readLine(const char* prompt, bool terminal, std::string& line)
{
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    bool ok = false;
    {
        // The inner block ends NoEcho right after getline, so echo comes back even when the read
        // fails.
        NoEcho quiet;
        ok = bool(std::getline(std::cin, line));
    }
    // The typed Enter was not echoed, so the newline is printed here instead.
    if (terminal)
        std::fputs("\n", stderr);
    // A trailing '\r' is dropped, so a CRLF line from a script gives the same password as an LF
    // line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return ok;
}

} // namespace

int SetWebPassword()
{
    const bool terminal = ::isatty(STDIN_FILENO);
    std::string first, second;
    if (!readLine("New password for the web page: ", terminal, first)) {
        std::fputs("ringtell-service: no password given; nothing changed\n", stderr);
        return 1;
    }
    // The second entry is asked for only on a terminal; input from a script supplies one line.
    if (terminal && (!readLine("The same again: ", terminal, second) || second != first)) {
        std::fputs("ringtell-service: the two passwords differ; nothing changed\n", stderr);
        return 1;
    }
    const QString password = QString::fromStdString(first);
    // The length is counted after UTF-8 decoding, in QString code units rather than bytes.
    if (password.size() < MinLength) {
        std::fprintf(stderr,
                     "ringtell-service: the password must have at least %d characters; "
                     "nothing changed\n",
                     MinLength);
        return 1;
    }
    const QString digest = TWebPassword::Digest(password);
    const SettingsWriteResult stored = Settings::write({{Setting::WebPassword, digest}});
    if (!stored.ok) {
        std::fprintf(stderr, "ringtell-service: the password could not be stored: %s\n%s",
                     qPrintable(stored.failure.reasons),
                     ::geteuid() == 0 ? ""
                                      : "ringtell-service: the daemon's settings are changed "
                                        "as root (sudo)\n");
        return 1;
    }
    std::fprintf(stdout,
                 "The web page's password is stored in %s.\n"
                 "Restart the daemon (systemctl restart ringtell) for it to take effect.\n",
                 qPrintable(stored.files.value(0, SettingsFilePath())));
    return 0;
}
