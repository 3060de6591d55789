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
#include <algorithm>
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
        if (m_connection)
            xcb_disconnect(m_connection);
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
     * announcement comes early in a manager's start-up, before it has read its theme and
     * fonts (a font cache to build on a fresh machine), and openbox drops the map requests
     * that come in before its start-up is over: such a window is never framed. So the probe
     * asks again, each second, until it is framed. False, with a message, when that does not
     * happen within timeoutMs: the bound only guards against a manager that never comes up.
     */
    bool waitForWindowManager(int timeoutMs = 120000)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        xcb_connection_t* c = connection();
        if (!c)
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");

        // Told of every change of the root window's properties from now on, then asked once:
        // the manager may have announced itself already.
        const uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
        bool announced = hasWindowProperty(c, root, check);

        const xcb_window_t probe = xcb_generate_id(c);
        const uint32_t probeEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 64, 64, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &probeEvents);
        // Named and hinted as an application's window is: it takes the keyboard and starts
        // as a normal window.
        const uint32_t hints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0}; // InputHint | StateHint
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                            32, 9, hints);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            5, "probe");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            12, "probe\0Probe\0");

        // Mapped once the manager has announced itself (its map requests are redirected to it
        // from then on), and asked again while no frame has come.
        auto asked = Clock::time_point();
        bool framed = false;
        while (!framed && !xcb_connection_has_error(c)) {
            const auto now = Clock::now();
            if (announced && now - asked >= std::chrono::seconds(1)) {
                xcb_map_window(c, probe);
                asked = now;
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
            if (framed || (announced && asked == Clock::time_point()))
                continue;
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (wait.count() <= 0)
                break;
            if (announced)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          asked + std::chrono::seconds(1) - now));
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)));
        }
        const uint32_t noEvents = 0;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &noEvents);
        xcb_destroy_window(c, probe);
        xcb_flush(c);
        if (!framed)
            std::fprintf(stderr, "XServer: the window manager %s within %d s\n",
                         announced ? "framed no window" : "did not announce itself",
                         timeoutMs / 1000);
        return framed;
    }

    /**
     * Whether the window manager has put the window (an X window id, QWindow::winId()) into a
     * frame of its own. A window it never took keeps the root window as its parent, and a
     * toolkit then counts the whole screen around it as its frame.
     */
    bool isFramed(unsigned long window)
    {
        xcb_connection_t* c = connection();
        if (!c)
            return false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) // the probe's last ones
            std::free(event);
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(window)), nullptr);
        const bool framed = tree && tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE;
        std::free(tree);
        return framed;
    }

    std::string display() const { return m_display; }

private:
    /** This object's own connection to the screen, made when first needed. */
    xcb_connection_t* connection()
    {
        if (!m_connection) {
            m_connection = xcb_connect(m_display.c_str(), nullptr);
            if (xcb_connection_has_error(m_connection)) {
                xcb_disconnect(m_connection);
                m_connection = nullptr;
                std::fprintf(stderr, "XServer: cannot connect to %s\n", m_display.c_str());
            }
        }
        return m_connection;
    }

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
    xcb_connection_t* m_connection = nullptr;
};
