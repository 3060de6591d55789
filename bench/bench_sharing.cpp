/**
 * The figure the daemon is judged by: from the last byte of a caller's report written to
 * the line until the call line has arrived at a client of ringtell-service, for 1 client
 * and for the last of 100, 1,000 and 10,000 (the daemon serves the newest connection
 * first, so the one that connected first is served last). Two lines:
 *  - a modem on a pseudo-terminal that this program owns and that answers every command
 *    with OK, sent a formatted block (DATE, TIME, NMBR, NAME) with one write;
 *  - a Fritz!Box call monitor played over TCP, sent one RING line.
 * Each report is a complete caller, so the daemon hands the call on without waiting for
 * more. Beside each figure stands the same run's plain-socket baseline: a forked process
 * with one poll loop that reads the same kind of line and writes a call line to each of its
 * clients, newest first, timed the same way; the ratio is what the daemon costs over what
 * the kernel and the machine's load take anyway. Medians of 15 calls, the targets, and the
 * daemon's resident memory per connected client. The machine's load comes first: on a
 * busy machine the figures are upper bounds.
 *
 * The modem's calls come a tenth of a second apart, so each finds the one before still
 * live (a modem never tells a call's end; the daemon ends it when the rings stop) and the
 * daemon ends that one before it hands the new one on, as for one caller right after
 * another. The Fritz!Box tells each call's end after the call has been timed.
 */
#include "SharingBench.h"

#include "common/FileDescriptor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>

using namespace bench;

namespace {

constexpr int calls = 15;
constexpr std::array sizes{1, 100, 1000, 10000};
constexpr std::array targetsMs{0.5, 2.0, 10.0, 60.0};
/** How long a client may wait for a call line before the call counts as lost. */
constexpr int arrivalLimitMs = 5000;
/** Descriptors this program holds besides the clients of the daemon and of the baseline. */
constexpr rlim_t otherFiles = 256;

enum class Kind
{
    Modem,
    FritzBox
};

QByteArray numberOf(int serial)
{
    return QByteArray::number(5550000000LL + serial);
}

QByteArray reportOf(Kind kind, int serial)
{
    if (kind == Kind::Modem)
        return "\r\nDATE = 1215\r\nTIME = 1200\r\nNMBR = " + numberOf(serial) +
               "\r\nNAME = BENCH CALLER\r\n";
    return "17.12.26 12:00:00;RING;0;" + numberOf(serial) + ";4711;SIP0;\n";
}

/** Raises the open-file limit towards wanted as far as this process may; the limit then. */
rlim_t fileLimit(rlim_t wanted)
{
    raiseFileLimit();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        const rlimit raised{wanted, wanted};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

/** The processors this program may use, as nproc counts them. */
int processorCount()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
}

void printLoad(const char* when, int processors)
{
    QFile file(QStringLiteral("/proc/loadavg"));
    QByteArray load = "unknown";
    if (file.open(QIODevice::ReadOnly))
        load = file.readAll().split(' ').mid(0, 3).join(' ');
    std::printf("machine load %s: %s (1, 5, 15 minutes) on %d processors\n", when, load.constData(),
                processors);
}

/**
 * The processors: the first for this program, the others for the daemon and the baselines.
 * On a processor of its own a server woken by the report cannot preempt this program
 * inside its write, where the timer would start only after the server had done its work.
 */
struct Processors
{
    cpu_set_t own;
    cpu_set_t others;
    bool apart = false;

    static Processors split()
    {
        Processors p;
        CPU_ZERO(&p.own);
        CPU_ZERO(&p.others);
        cpu_set_t all;
        CPU_ZERO(&all);
        if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2)
            return p;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all))
                CPU_SET(cpu, CPU_COUNT(&p.own) == 0 ? &p.own : &p.others);
        }
        p.apart = true;
        return p;
    }
    const cpu_set_t* forServers() const { return apart ? &others : nullptr; }
};

/**
 * A pseudo-terminal: this program writes the line to the master, the reader has the slave.
 * The slave is opened here too, in raw mode: otherwise the line discipline echoes what is
 * written before the reader has set its modes, and the master reports EIO whenever no
 * program has the slave open (the daemon closes it between its probe and its opening).
 */
struct Pty
{
    FileDescriptor master;
    FileDescriptor slave;
    QByteArray path;

    static std::optional<Pty> open()
    {
        Pty pty;
        pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!pty.master || ::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0)
            return std::nullopt;
        const char* name = ::ptsname(pty.master.get());
        if (!name)
            return std::nullopt;
        pty.path = name;
        pty.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios modes{};
        if (!pty.slave || ::tcgetattr(pty.slave.get(), &modes) != 0)
            return std::nullopt;
        ::cfmakeraw(&modes);
        if (::tcsetattr(pty.slave.get(), TCSANOW, &modes) != 0)
            return std::nullopt;
        return pty;
    }
};

/** Both ends of a loopback TCP connection: the one connected, then the one accepted. */
std::optional<std::pair<FileDescriptor, FileDescriptor>> tcpPair()
{
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return std::nullopt;
    FileDescriptor connected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(connected.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return std::nullopt;
    FileDescriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted)
        return std::nullopt;
    return std::pair{std::move(connected), std::move(accepted)};
}

/**
 * The modem's side of the daemon's dialogue: every AT command line is answered OK, so the
 * daemon's probe and set-up succeed whichever caller-ID command it tries first.
 */
class Responder
{
public:
    explicit Responder(int master) : m_master(master), m_thread([this] { run(); }) {}
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

private:
    void run()
    {
        QByteArray command;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                // Nobody has the slave open for a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') {
                    if (buffer[i] != '\n' && command.size() < 256)
                        command += buffer[i];
                    continue;
                }
                if (command.trimmed().toUpper().startsWith("AT")) {
                    const char ok[] = "\r\nOK\r\n";
                    writeAll(m_master, ok, sizeof ok - 1);
                }
                command.clear();
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/**
 * The plain-socket baseline: a forked process with one poll loop and no framework, which
 * reads the line the way the daemon does (a pseudo-terminal, a TCP connection) and writes
 * one call line to each of its clients, newest connection first, as the daemon does. It is
 * forked before this program starts a thread, so the child may allocate freely; it dies
 * with this program.
 */
class FanOut
{
public:
    FanOut(Kind kind, FileDescriptor source, const cpu_set_t* cpus)
    {
        const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener.get(), SOMAXCONN) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            if (cpus)
                ::sched_setaffinity(0, sizeof *cpus, cpus);
            serve(kind, listener.get(), source.get());
        }
    }
    ~FanOut()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

    bool started() const { return m_pid > 0; }
    quint16 port() const { return m_port; }

private:
    [[noreturn]] static void serve(Kind kind, int listener, int source)
    {
        ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
        std::vector<int> clients;
        QByteArray pending, number, name;
        for (;;) {
            pollfd watched[2]{{listener, POLLIN, 0}, {source, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                ::_exit(1);
            }
            if (watched[0].revents & POLLIN) {
                for (int fd; (fd = ::accept4(listener, nullptr, nullptr,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    const char greeting[] = "fan-out ready\r\n";
                    ::send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
                    clients.push_back(fd);
                }
            }
            if (!watched[1].revents)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(source, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(0); // this program has gone
            pending.append(buffer, n);
            for (qsizetype lf; (lf = pending.indexOf('\n')) >= 0;) {
                const QByteArray line = pending.left(lf).trimmed();
                pending.remove(0, lf + 1);
                if (kind == Kind::Modem) {
                    if (line.startsWith("NMBR = "))
                        number = line.mid(7);
                    else if (line.startsWith("NAME = "))
                        name = line.mid(7);
                    if (number.isEmpty() || name.isEmpty())
                        continue;
                } else {
                    const QByteArrayList fields = line.split(';');
                    if (fields.size() < 4 || fields[1] != "RING")
                        continue;
                    number = fields[3];
                }
                const QByteArray call = "CALLERID:" + number + ';' + name + "\r\n";
                number.clear();
                name.clear();
                for (auto c = clients.crbegin(); c != clients.crend(); ++c)
                    ::send(*c, call.constData(), size_t(call.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }

    pid_t m_pid = -1;
    quint16 m_port = 0;
};

/** Where a call goes through, the daemon or the baseline, with its clients and its times. */
struct Path
{
    quint16 port = 0;
    /** Writes the caller's report to the line with one write; false when it did not go. */
    std::function<bool(int serial)> report;
    /** Tells the line the call is over; empty for a modem, which cannot tell. */
    std::function<void()> hangUp;
    std::vector<FileDescriptor> clients;
    std::map<int, std::vector<double>> times;
    bool failed = false;

    bool connectUpTo(int n)
    {
        while (int(clients.size()) < n) {
            FileDescriptor client(connectClient(port));
            if (!client)
                return false;
            clients.push_back(std::move(client));
        }
        return true;
    }
};

/**
 * Waits up to ms for the whole call line of number on fd, passing over any other line.
 * The daemon shows the number in its own way, so only the digits are compared.
 */
bool callArrives(int fd, const QByteArray& number, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray held;
    for (;;) {
        for (qsizetype lf; (lf = held.indexOf('\n')) >= 0;) {
            const QByteArray line = held.left(lf);
            held.remove(0, lf + 1);
            if (!line.startsWith("CALLERID:"))
                continue;
            QByteArray digits;
            for (const char c : line.mid(9, line.indexOf(';') - 9))
                if (c >= '0' && c <= '9')
                    digits += c;
            if (digits == number)
                return true;
        }
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n > 0)
            held.append(buffer, n);
    }
}

/**
 * One call through path: milliseconds from the report's last byte written to the whole
 * call line at the client that connected first, the last one served. Only that client is
 * read while the call goes out, so the clients' own reading stays out of the figure; the
 * others are checked afterwards. -1 when a client did not get the call in waitMs.
 */
double oneCall(Path& path, int serial, int waitMs = arrivalLimitMs)
{
    for (const FileDescriptor& client : path.clients)
        drain(client.get());
    const QByteArray number = numberOf(serial);
    if (!path.report(serial))
        return -1;
    QElapsedTimer timer;
    timer.start();
    bool arrived = callArrives(path.clients.front().get(), number, waitMs);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    for (size_t i = 1; arrived && i < path.clients.size(); ++i)
        arrived = callArrives(path.clients[i].get(), number, waitMs);
    if (path.hangUp)
        path.hangUp();
    return arrived ? ms : -1;
}

/** Calls until one comes through: the daemon serves clients a moment before its line is open. */
bool warmUp(Path& path, int& serial)
{
    if (!path.connectUpTo(1))
        return false;
    bool through = false;
    for (int attempt = 0; attempt < 30 && !through; ++attempt)
        through = oneCall(path, ++serial, 1000) >= 0;
    path.clients.clear();
    return through;
}

const char* sizeLabel(int n)
{
    switch (n) {
    case 1:
        return "1";
    case 100:
        return "last of 100";
    case 1000:
        return "last of 1,000";
    default:
        return "last of 10,000";
    }
}

/**
 * Measures one line: the daemon on it beside the baseline on a line of its own kind, at
 * every size, and prints the table. Both sets of clients are held at once where the
 * open-file limit allows, and the calls alternate, so that a change in the machine's load
 * meets both alike; at a size it does not allow, the daemon's calls go first and the
 * baseline's right after them. False when a figure could not be measured; a missed target
 * is only reported.
 */
bool measureLine(Kind kind, const FanOut& baseline, int baselineLine, const cpu_set_t* cpus,
                 rlim_t files, int& serial)
{
    const QString bin = qEnvironmentVariable("RINGTELL_BIN_DIR");
    std::printf("\n%s\n", kind == Kind::Modem
                              ? "modem on a pseudo-terminal: a formatted block (DATE, TIME, "
                                "NMBR, NAME) in one write"
                              : "Fritz!Box call monitor over TCP: one RING line");
    std::fflush(stdout);

    std::optional<Pty> pty;
    std::optional<Responder> responder;
    std::optional<NetworkSource> source;
    QByteArray lineName;
    if (kind == Kind::Modem) {
        pty = Pty::open();
        if (!pty) {
            std::printf("  no pseudo-terminal for the daemon's line\n");
            return false;
        }
        responder.emplace(pty->master.get());
        lineName = pty->path;
    } else {
        source.emplace(false);
        lineName = "fritzbox://127.0.0.1:" + QByteArray::number(source->port());
    }
    const auto hangUp = [kind](int line) {
        if (kind == Kind::Modem)
            return;
        const char end[] = "17.12.26 12:00:01;DISCONNECT;0;0;\n";
        ::send(line, end, sizeof end - 1, MSG_NOSIGNAL);
    };
    // A source's connection that the daemon has dropped must not end this program.
    const auto writeReport = [kind](int line, int serial) {
        const QByteArray report = reportOf(kind, serial);
        const ssize_t written =
            kind == Kind::Modem
                ? ::write(line, report.constData(), size_t(report.size()))
                : ::send(line, report.constData(), size_t(report.size()), MSG_NOSIGNAL);
        return written == report.size();
    };

    QTemporaryDir work;
    const quint16 port = freePort();
    Daemon daemon(bin, work,
                  "Modem=" + lineName + "\nServerPort=" + QByteArray::number(port) + "\n", cpus);
    Path served;
    served.port = port;
    const int modemLine = pty ? pty->master.get() : -1;
    served.report = [&, modemLine](int s) {
        return writeReport(source ? source->line() : modemLine, s);
    };
    if (source)
        served.hangUp = [&] {
            hangUp(source->line());
        };
    Path plain;
    plain.port = baseline.port();
    plain.report = [&](int s) {
        return writeReport(baselineLine, s);
    };
    if (kind == Kind::FritzBox)
        plain.hangUp = [&] {
            hangUp(baselineLine);
        };

    if (!daemon.waitUntilServing(port) || !warmUp(served, serial)) {
        std::printf("  no call came through the daemon\n");
        return false;
    }
    if (!warmUp(plain, serial)) {
        std::printf("  no call came through the baseline\n");
        return false;
    }
    QThread::msleep(300);
    const long baseKb = rssKb(daemon.processId());
    std::map<int, long> kbPerSize;
    std::vector<int> apart;

    for (const int n : sizes) {
        std::vector<std::vector<Path*>> rounds;
        const bool together = 2 * rlim_t(n) + otherFiles <= files;
        if (together)
            rounds = {{&served, &plain}};
        else
            rounds = {{&served}, {&plain}};
        for (const std::vector<Path*>& round : rounds) {
            if (!together)
                (round.front() == &served ? plain : served).clients.clear();
            for (Path* path : round) {
                if (!path->failed && !path->connectUpTo(n)) {
                    std::printf("  could not connect %d clients\n", n);
                    path->failed = true;
                }
            }
            QThread::msleep(200);
            if (round.front() == &served)
                kbPerSize[n] = rssKb(daemon.processId());
            for (int i = 0; i < calls; ++i) {
                for (Path* path : round) {
                    if (path->failed)
                        continue;
                    const double ms = oneCall(*path, ++serial);
                    if (ms < 0) {
                        std::printf("  %s: not every one of %d clients got the call\n",
                                    path == &served ? "daemon" : "baseline", n);
                        path->failed = true;
                    }
                    path->times[n].push_back(ms);
                    QThread::msleep(100);
                }
            }
        }
        if (!together)
            apart.push_back(n);
    }

    std::printf("  %-14s  %9s  %11s  %6s  %9s  %7s  %19s\n", "clients", "daemon ms", "baseline ms",
                "ratio", "target ms", "", "daemon bytes/client");
    bool measured = true;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int n = sizes[i];
        const std::vector<double>& daemonTimes = served.times[n];
        const std::vector<double>& plainTimes = plain.times[n];
        if (int(daemonTimes.size()) < calls || int(plainTimes.size()) < calls ||
            std::find(daemonTimes.begin(), daemonTimes.end(), -1.0) != daemonTimes.end() ||
            std::find(plainTimes.begin(), plainTimes.end(), -1.0) != plainTimes.end()) {
            std::printf("  %-14s  not measured\n", sizeLabel(n));
            measured = false;
            continue;
        }
        const double d = median(daemonTimes);
        const double p = median(plainTimes);
        const bool met = d <= targetsMs[i];
        std::printf("  %-14s  %9.3f  %11.3f  %6.1f  %9.1f  %7s  %19.0f\n", sizeLabel(n), d, p,
                    d / p, targetsMs[i], met ? "met" : "MISSED",
                    double(kbPerSize[n] - baseKb) * 1024.0 / n);
    }
    for (const int n : apart)
        std::printf("  (%s: the open-file limit of %llu holds one set of clients at a time;\n"
                    "  the baseline's calls came right after the daemon's)\n",
                    sizeLabel(n), static_cast<unsigned long long>(files));
    std::fflush(stdout);
    return measured;
}

} // namespace

int main(int argc, char* argv[])
{
    // The baselines are forked first, before anything here starts a thread; the open-file
    // limit they inherit must already hold their clients.
    const rlim_t files = fileLimit(2 * rlim_t(sizes.back()) + otherFiles);
    std::optional<Pty> modemBaseline = Pty::open();
    auto fritzBaseline = tcpPair();
    if (!modemBaseline || !fritzBaseline) {
        std::printf("no line for the baseline\n");
        return 1;
    }
    const int processorsAtAll = processorCount();
    const Processors processors = Processors::split();
    const FanOut modemFanOut(Kind::Modem, std::move(modemBaseline->slave), processors.forServers());
    const FanOut fritzFanOut(Kind::FritzBox, std::move(fritzBaseline->second),
                             processors.forServers());
    if (!modemFanOut.started() || !fritzFanOut.started()) {
        std::printf("the baseline did not start\n");
        return 1;
    }

    if (processors.apart)
        ::sched_setaffinity(0, sizeof processors.own, &processors.own);

    QCoreApplication app(argc, argv);
    printLoad("at the start", processorsAtAll);
    std::printf(
        "call sharing end to end: from the last byte of the caller's report written to the\n"
        "line until the call line has arrived at the client. The report is a complete caller,\n"
        "so the daemon waits for nothing. Medians of %d calls; the baseline is a plain poll\n"
        "loop in a process of its own, reading the same kind of line and writing to its\n"
        "clients newest first; ratio = daemon / baseline.\n",
        calls);
    if (processors.apart)
        std::printf(
            "This program runs on processor %d, the daemon and the baselines on the "
            "%d others.\n",
            [&] {
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                    if (CPU_ISSET(cpu, &processors.own))
                        return cpu;
                return -1;
            }(),
            CPU_COUNT(&processors.others));

    int serial = 0;
    const cpu_set_t* servers = processors.forServers();
    bool measured =
        measureLine(Kind::Modem, modemFanOut, modemBaseline->master.get(), servers, files, serial);
    measured = measureLine(Kind::FritzBox, fritzFanOut, fritzBaseline->first.get(), servers, files,
                           serial) &&
               measured;
    std::printf("\n");
    printLoad("at the end", processorsAtAll);
    return measured ? 0 : 1;
}
