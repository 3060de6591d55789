/**
 * Network caller-ID sources end to end: this program plays the Fritz!Box call monitor or
 * the NCID server that ringtell-service is connected to, writes one caller line, and
 * times its arrival as a call line at a client of the daemon. A RING or CID line is the
 * whole caller, so the daemon hands it on without waiting for more: the figure is the
 * true end-to-end time. bench_sharing has the modem beside the Fritz!Box for up to 10,000
 * clients.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int calls = 20;

/** Milliseconds from the caller written to the client's whole call line; -1 when none came. */
double oneCall(int line, int client, const QByteArray& caller)
{
    QElapsedTimer timer;
    timer.start();
    ::send(line, caller.constData(), size_t(caller.size()), MSG_NOSIGNAL);
    return bench::clientLine(client, timer, 20000);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString bin = qEnvironmentVariable("RINGTELL_BIN_DIR");
    std::printf("network sources: caller line from the source -> call line at one client\n"
                "(each line is a whole caller, which the daemon waits on for nothing; %d calls "
                "each)\n\n",
                calls);
    std::printf("%10s  %14s  %10s  %9s\n", "source", "median ms", "worst ms", "target ms");

    int failures = 0;
    for (const bool ncid : {false, true}) {
        const char* name = ncid ? "NCID" : "Fritz!Box";
        bench::NetworkSource source(ncid);
        QTemporaryDir work;
        const quint16 port = bench::freePort();
        bench::Daemon daemon(
            bin, work,
            QByteArray(ncid ? "Modem=ncid://127.0.0.1:" : "Modem=fritzbox://127.0.0.1:") +
                QByteArray::number(source.port()) + "\nServerPort=" + QByteArray::number(port) +
                "\n");
        const int client = bench::connectClient(port);
        // The probe and then the line itself.
        for (int i = 0; i < 200 && source.connections() < 2; ++i)
            QThread::msleep(50);
        if (client < 0 || source.connections() < 2) {
            std::printf("%10s  the daemon did not start on the source\n", name);
            ++failures;
            continue;
        }
        QThread::msleep(300);
        std::vector<double> times;
        for (int i = 0; i < calls; ++i) {
            const QByteArray number = QByteArray::number(3010000000LL + i);
            const QByteArray caller = ncid
                                          ? "CID: *DATE*12152026*TIME*1200*LINE*POTS*NMBR*0" +
                                                number + "*MESG*NONE*NAME*BENCH CALLER*\r\n"
                                          : "15.12.26 12:00:00;RING;0;0" + number + ";4711;SIP0;\n";
            const double ms = oneCall(source.line(), client, caller);
            if (ms < 0)
                break;
            times.push_back(ms);
            const QByteArray end = ncid ? "CIDINFO: *LINE*POTS*RING*0*TIME*12:00:01*\r\n"
                                        : "15.12.26 12:00:01;DISCONNECT;0;0;\n";
            ::send(source.line(), end.constData(), size_t(end.size()), MSG_NOSIGNAL);
            QThread::msleep(100);
        }
        ::close(client);
        if (times.size() < size_t(calls)) {
            std::printf("%10s  only %zu of %d calls reached the client\n", name, times.size(),
                        calls);
            ++failures;
            continue;
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("%10s  %14.2f  %10.2f  %9.0f  %s\n", name, median, times.back(), 2.0,
                    median <= 2.0 ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
