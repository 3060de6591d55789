/**
 * Call sharing end to end: the modem simulator reports a call, ringtell-service handles
 * it and sends the call line to N connected clients. Measured: the time from the caller-ID
 * block written to the line until the last client has the whole line (the block is a
 * complete caller, so the daemon waits for nothing); and the daemon's resident memory per
 * connected client.
 */
#include "SharingBench.h"

#include <QCoreApplication>

#include <cstdio>

using namespace bench;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    raiseFileLimit();

    const quint16 port = freePort();
    Rig rig;
    if (!rig.start(port)) {
        std::printf("the simulator or the daemon did not start\n");
        return 1;
    }

    std::printf("call sharing: caller-ID block at the simulator -> call line at the last client\n");
    std::printf("(a complete caller, which the daemon waits on for nothing; medians of 5 "
                "calls)\n\n");
    std::printf("%8s  %14s  %18s\n", "clients", "median ms", "daemon bytes/client");

    std::vector<int> clients;
    int serial = 0;
    const int probe = connectClient(port); // the daemon is up when it greets
    if (probe < 0) {
        std::printf("the daemon did not accept a connection\n");
        return 1;
    }
    ::close(probe);
    QThread::msleep(300);
    const long baseKb = rssKb(rig.daemon.processId());

    for (const int n : {1, 100, 1000, 10000}) {
        while (int(clients.size()) < n) {
            const int s = connectClient(port);
            if (s < 0) {
                std::printf("could not connect client %zu\n", clients.size() + 1);
                return 1;
            }
            clients.push_back(s);
        }
        QThread::msleep(200);
        const long kb = rssKb(rig.daemon.processId());
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const double ms = oneCall(rig.sim, clients, ++serial, "CALLERID:");
            if (ms < 0) {
                std::printf("%8d  not every client got the call\n", n);
                break;
            }
            times.push_back(ms);
            QThread::msleep(100);
        }
        if (times.empty())
            continue;
        const double m = median(times);
        std::printf("%8d  %14.2f  %18.0f\n", n, m, double(kb - baseKb) * 1024.0 / n);
        std::fflush(stdout);
    }

    for (int s : clients)
        ::close(s);
    return 0;
}
