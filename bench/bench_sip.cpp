/**
 * The SIP line end to end: kamailio on loopback forks each INVITE this program sends to two
 * contacts of one account, a socket of this program's own and ringtell-service's SIP line,
 * and the call line's arrival at a client of the daemon is timed against the INVITE's
 * arrival at the other contact. The difference is what the line adds beyond the
 * registrar's forwarding: the stack's thread, the hand-over to the daemon's thread, the
 * identity read and the call sharing.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <vector>

namespace {

// Writes a registrar configuration with a free port into a temporary directory and starts kamailio
// on it. It probes kamailio with OPTIONS until it answers, then registers a second contact of the
// account from a socket of its own. The daemon is then started on the same account, and warm-up
// INVITEs are sent until one reaches its client. Each of the measured INVITEs is timed from one
// shared timer, once at the other contact by receive and once at the client by bench::clientLine,
// and is then cancelled. The sorted samples give a median and worst for each column, and the exit
// status is 1 whenever a step fails or fewer than all calls arrive.
constexpr int calls = 20;

// The route answers OPTIONS aimed at the registrar itself, which main uses as its readiness probe,
// and stores REGISTER contacts. It relays any other request to the contacts found for its user, or
// answers 404 when none is registered. @PORT@ is replaced before the file is written.
const char* const registrarConfig = R"(#!KAMAILIO
log_stderror=yes
fork=yes
children=2
auto_aliases=no
listen=udp:127.0.0.1:@PORT@
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
request_route {
    if (is_method("OPTIONS") && uri == myself && $rU == $null) { sl_send_reply("200", "OK"); exit; }
    if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (has_totag()) { if (is_method("ACK") && t_check_trans()) exit; t_relay(); exit; }
    if (is_method("REGISTER")) { save("location"); exit; }
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    t_relay();
}
)";

// Binding to loopback port 0 lets the kernel choose a free port, which portOf reads back.
int udpSocket()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = bench::loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

// The port read here goes into the Via header and the registered Contact, so replies and forked
// INVITEs come back to this socket.
quint16 portOf(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void sendTo(int s, quint16 port, const QByteArray& message)
{
    const sockaddr_in a = bench::loopback(port);
    ::sendto(s, message.constData(), size_t(message.size()), 0,
             reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

/** The next datagram on s that starts with prefix, within ms; empty when none came. */
QByteArray receive(int s, const QByteArray& prefix, int ms)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    // Polling in 50 ms slices keeps the deadline checked even when nothing arrives; datagrams that
    // don't start with prefix are read and dropped, and the wait goes on.
    while (timer.elapsed() < ms) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::recv(s, buffer, sizeof buffer, 0);
        if (r > 0 && QByteArray(buffer, r).startsWith(prefix))
            return QByteArray(buffer, r);
    }
    return {};
}

// Reads without blocking until the queue is empty, so traffic left over from an earlier call can't
// be taken for this call's INVITE.
void drain(int s)
{
    char buffer[4096];
    while (::recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

QByteArray request(const QByteArray& method, quint16 registrar, quint16 local, int call,
                   const QByteArray& extra = {})
{
    const QByteArray id = QByteArray::number(call);
    const QByteArray cseq = method == "REGISTER" ? "1 REGISTER" : "1 " + method;
    return method + " sip:" + (method == "REGISTER" ? "" : "alice@") +
           "127.0.0.1:" + QByteArray::number(registrar) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(local) +
           ";branch=z9hG4bK-bench-" + id + "\r\nFrom: \"Bench Caller\" <sip:030" +
           QByteArray::number(4000000 + call) + "@127.0.0.1>;tag=b" + id +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: bench-" + id + "@127.0.0.1\r\nCSeq: " + cseq +
           "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString bin = qEnvironmentVariable("RINGTELL_BIN_DIR");
    std::printf("SIP line: INVITE forked by kamailio -> call line at one client, beyond the "
                "INVITE's arrival at another contact (%d calls)\n\n",
                calls);
    const QString kamailio = QStandardPaths::findExecutable(
        QStringLiteral("kamailio"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (kamailio.isEmpty()) {
        std::printf("kamailio is not installed (scripts/install-deps installs it)\n");
        return 1;
    }
    QTemporaryDir work;
    const int caller = udpSocket();
    const int device = udpSocket();
    const quint16 sipPort = bench::freePort();
    QFile config(work.filePath(QStringLiteral("kamailio.cfg")));
    config.open(QIODevice::WriteOnly);
    config.write(QByteArray(registrarConfig).replace("@PORT@", QByteArray::number(sipPort)));
    config.close();
    QDir().mkpath(work.filePath(QStringLiteral("run")));
    QProcess registrar;
    registrar.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    registrar.setStandardOutputFile(QProcess::nullDevice());
    registrar.setStandardErrorFile(work.filePath(QStringLiteral("kamailio.log")));
    registrar.start(kamailio, {QStringLiteral("-f"), config.fileName(), QStringLiteral("-DD"),
                               QStringLiteral("-E"), QStringLiteral("-Y"),
                               work.filePath(QStringLiteral("run"))});
    // Up to 100 probes of 100 ms each, about ten seconds in all. Each probe uses a negative call
    // number (-1, -2, …) and drops the user part, so the route's OPTIONS branch answers it.
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        sendTo(caller, sipPort,
               request("OPTIONS", sipPort, portOf(caller), -1 - i).replace("sip:alice@", "sip:"));
        up = !receive(caller, "SIP/2.0 200", 100).isEmpty();
    }
    // The other device of the account.
    sendTo(device, sipPort,
           request("REGISTER", sipPort, portOf(device), 0,
                   "Contact: <sip:desk@127.0.0.1:" + QByteArray::number(portOf(device)) +
                       ">\r\nExpires: 600\r\n"));
    // The registration reply is only awaited when the probe succeeded, since the condition stops
    // at !up.
    if (!up || receive(device, "SIP/2.0 200", 5000).isEmpty()) {
        std::printf("kamailio did not start\n");
        return 1;
    }

    const quint16 port = bench::freePort();
    bench::Daemon daemon(bin, work,
                         "Modem=sip:alice@127.0.0.1:" + QByteArray::number(sipPort) +
                             "\nSipPassword=bench\nServerPort=" + QByteArray::number(port) + "\n");
    // connectClient runs only once the daemon serves on port; -1 stands for either failure.
    const int client = daemon.waitUntilServing(port) ? bench::connectClient(port) : -1;
    if (client < 0) {
        std::printf("the daemon did not start\n");
        return 1;
    }
    std::vector<double> forwarding;
    std::vector<double> beyond;
    int call = 1;
    // Until the line has registered, the INVITEs reach the other device alone.
    QElapsedTimer warming;
    warming.start();
    // Each warm-up INVITE gets 300 ms to reach the client and is cancelled either way. call keeps
    // counting, so measured calls never reuse a warm-up Call-ID. After 20 seconds the loop gives
    // up and measurement starts regardless.
    for (bool reached = false; !reached && warming.elapsed() < 20000; ++call) {
        QElapsedTimer since;
        since.start();
        sendTo(caller, sipPort, request("INVITE", sipPort, portOf(caller), call));
        reached = bench::clientLine(client, since, 300) >= 0;
        sendTo(caller, sipPort, request("CANCEL", sipPort, portOf(caller), call));
    }
    for (int i = 0; i < calls; ++i, ++call) {
        // The pause and the drains keep the previous call's CANCEL exchange from being read as
        // this call's traffic.
        QThread::msleep(100);
        drain(caller);
        drain(device);
        QElapsedTimer since;
        since.start();
        sendTo(caller, sipPort, request("INVITE", sipPort, portOf(caller), call));
        if (receive(device, "INVITE ", 5000).isEmpty())
            break;
        // Both arrivals are read from the same timer, so atClient - atDevice strips out the
        // registrar's forwarding. For example, 0.40 ms at the device and 1.10 ms at the client
        // gives 0.70 ms beyond.
        const double atDevice = double(since.nsecsElapsed()) / 1e6;
        const double atClient = bench::clientLine(client, since, 5000);
        sendTo(caller, sipPort, request("CANCEL", sipPort, portOf(caller), call));
        // A missing arrival at either end stops the run, and the shortfall is reported below.
        if (atClient < 0)
            break;
        forwarding.push_back(atDevice);
        beyond.push_back(atClient - atDevice);
    }
    registrar.terminate();
    registrar.waitForFinished(5000);
    // On a shortfall the last 2000 bytes of the daemon's log under home in the work directory are
    // printed.
    if (beyond.size() < size_t(calls)) {
        std::printf("only %zu of %d calls reached the client\n", beyond.size(), calls);
        QFile log(work.filePath(QStringLiteral("home/ringtell.log")));
        if (log.open(QIODevice::ReadOnly))
            std::printf("%s\n", log.readAll().right(2000).constData());
        return 1;
    }
    std::sort(forwarding.begin(), forwarding.end());
    std::sort(beyond.begin(), beyond.end());
    // This is the upper median: with 20 samples it is index 10 of the sorted list, and the worst
    // is the last element. The 2 ms target only chooses between met and MISSED; the exit status is
    // 0 either way.
    const double median = beyond[beyond.size() / 2];
    std::printf("%28s  %10s  %9s  %9s\n", "", "median ms", "worst ms", "target ms");
    std::printf("%28s  %10.2f  %9.2f\n", "registrar's forwarding",
                forwarding[forwarding.size() / 2], forwarding.back());
    std::printf("%28s  %10.2f  %9.2f  %9.0f  %s\n", "SIP line beyond that", median, beyond.back(),
                2.0, median <= 2.0 ? "met" : "MISSED");
    return 0;
}
