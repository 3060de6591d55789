#pragma once
/**
 * A virtual X screen of a test's own, started before the test's QApplication exists (so
 * plain fork and exec, no QProcess): Xvfb picks a free display number and reports it, the
 * test process gets DISPLAY and the xcb platform. Helper programs on it (a window manager,
 * a tray host) are started with run() and end with the object, the server last.
 *
 *     XServer x;
 *     if (!x.start(1024, 768)) return 1;   // before QApplication
 *     x.run({"trayer", "--expand", "false"});
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class XServer
{
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer()
    {
        for (auto it = m_helpers.rbegin(); it != m_helpers.rend(); ++it)
            stop(*it);
        if (m_server > 0)
            stop(m_server);
    }

    /** Starts Xvfb with one screen of that size; false (and a message) when it cannot. */
    bool start(int width, int height)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string fd = std::to_string(fds[1]);
        m_server = ::fork();
        if (m_server == 0) {
            ::close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        if (m_server < 0) {
            ::close(fds[0]);
            return false;
        }
        std::string number;
        char c = 0;
        ssize_t n = 0;
        while ((n = ::read(fds[0], &c, 1)) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            std::fprintf(stderr, "XServer: Xvfb did not start\n");
            return false;
        }
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }

    /** Starts a helper program on the screen; it is ended with this object. */
    bool run(const std::vector<std::string>& command)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (const std::string& a : command)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (pid < 0)
            return false;
        m_helpers.push_back(pid);
        return true;
    }

    std::string display() const { return m_display; }

private:
    static void stop(pid_t pid)
    {
        ::kill(pid, SIGTERM);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t m_server = -1;
    std::vector<pid_t> m_helpers;
    std::string m_display;
};
