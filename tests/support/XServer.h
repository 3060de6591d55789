#pragma once
/**
 * A virtual X screen of a test's own, started before the test's QApplication exists (so
 * plain fork and exec, no QProcess): Xvfb picks a free display number and reports it, the
 * test process gets DISPLAY and the xcb platform. Helper programs on it (a window manager,
 * a tray host) are started with run() and end with the object, the server last. A test
 * that starts a window manager waits until it handles windows before it shows any.
 *
 *     XServer x;
 *     if (!x.start(1024, 768)) return 1;   // before QApplication
 *     x.run({"trayer", "--expand", "false"});
 *     if (!x.run({"openbox", "--sm-disable"}) || !x.waitForWindowManager()) return 1;
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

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

    /**
     * Waits until a window manager on the screen handles windows: it has announced itself on
     * the root window (_NET_SUPPORTING_WM_CHECK) and has framed a probe window. The
     * announcement alone comes early in a manager's start-up, before it has read its theme
     * and fonts (a font cache to build on a fresh machine); a window shown in that gap is
     * framed late, and a toolkit that asked the screen about the manager before it was up
     * keeps the wrong answer. False, with a message, when that does not happen within
     * timeoutMs: the bound only guards against a manager that never comes up.
     */
    bool waitForWindowManager(int timeoutMs = 120000) const
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        xcb_connection_t* c = xcb_connect(m_display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            std::fprintf(stderr, "XServer: cannot connect to %s\n", m_display.c_str());
            return false;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");

        // Told of every change of the root window's properties from now on, then asked once:
        // the manager may have announced itself already.
        const uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
        bool announced = hasWindowProperty(c, root, check);

        // The probe is mapped only once the manager has announced itself, so that its map
        // request goes to the manager (which redirects them from then on).
        const xcb_window_t probe = xcb_generate_id(c);
        const uint32_t probeEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 64, 64, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &probeEvents);
        bool mapped = false;
        bool framed = false;
        while (!framed && !xcb_connection_has_error(c)) {
            if (announced && !mapped) {
                xcb_map_window(c, probe);
                mapped = true;
            }
            xcb_flush(c);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_PROPERTY_NOTIFY) {
                    const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (e->window == root && e->atom == check && e->state == XCB_PROPERTY_NEW_VALUE)
                        announced = true;
                } else if (type == XCB_REPARENT_NOTIFY) {
                    const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                    if (e->window == probe && e->parent != root)
                        framed = true;
                }
                std::free(event);
            }
            if (framed || (announced && !mapped))
                continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
        xcb_destroy_window(c, probe);
        xcb_disconnect(c);
        if (!framed)
            std::fprintf(stderr, "XServer: the window manager %s within %d s\n",
                         announced ? "framed no window" : "did not announce itself",
                         timeoutMs / 1000);
        return framed;
    }

    std::string display() const { return m_display; }

private:
    static xcb_atom_t atom(xcb_connection_t* c, const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    static bool hasWindowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool has = reply && xcb_get_property_value_length(reply) > 0;
        std::free(reply);
        return has;
    }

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
