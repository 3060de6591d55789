/**
 * The outputs to the home network end to end, through ringtell-service on the modem
 * simulator:
 *  - the call to the last of 1,000 NCID-protocol clients, beside the call line to the last
 *    of 1,000 Ringtell clients of the same daemon (target: at most 20% more);
 *  - the call to an MQTT subscriber through a local Mosquitto broker (target: under 5 ms).
 * The block sent is a complete caller, so the daemon hands the call on without waiting:
 * each figure is the true end-to-end time, a median of 5 calls.
 */
#include "SharingBench.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mosquitto.h>
#include <thread>

using namespace bench;

namespace {

constexpr int crowd = 1000;
constexpr int calls = 5;

/** The median time for a call to reach the last of crowd clients on port; -1 on failure. */
double crowdFigure(Rig& rig, quint16 port, const QByteArray& greetingEnd, const QByteArray& prefix,
                   int& serial)
{
    // An NCID client is greeted only after the server has waited for its HELLO lines, so
    // the crowd connects from several threads at once rather than one client at a time.
    constexpr int connectors = 50;
    // The first client is the one timed: it connects alone, before the others.
    std::vector<int> clients(crowd, -1);
    clients[0] = connectClient(port, greetingEnd);
    std::vector<std::thread> threads;
    for (int t = 0; t < connectors; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1 + t; i < crowd; i += connectors)
                clients[i] = connectClient(port, greetingEnd);
        });
    for (std::thread& t : threads)
        t.join();
    const auto failed = std::remove(clients.begin(), clients.end(), -1);
    clients.erase(failed, clients.end());
    std::vector<double> times;
    if (int(clients.size()) == crowd) {
        QThread::msleep(200);
        for (int i = 0; i < calls; ++i) {
            const double ms = oneCall(rig.sim, clients, ++serial, prefix);
            if (ms < 0) {
                times.clear();
                break;
            }
            times.push_back(ms);
            QThread::msleep(100);
        }
    }
    for (const int s : clients)
        ::close(s);
    QThread::msleep(300); // the daemon takes the closed connections out
    return median(times);
}

struct Subscriber
{
    std::atomic<int> received{0};
    bool subscribed = false;
};

/** The median time for a call to reach an MQTT subscriber of ringtell/call; -1 on failure. */
double mqttFigure(Rig& rig, quint16 brokerPort, int& serial)
{
    mosquitto_lib_init();
    Subscriber state;
    mosquitto* m = mosquitto_new(nullptr, true, &state);
    mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message*) {
        ++static_cast<Subscriber*>(self)->received;
    });
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<Subscriber*>(self)->subscribed = true;
    });
    double result = -1;
    if (mosquitto_connect(m, "127.0.0.1", brokerPort, 30) == MOSQ_ERR_SUCCESS &&
        mosquitto_subscribe(m, nullptr, "ringtell/call", 1) == MOSQ_ERR_SUCCESS) {
        QElapsedTimer wait;
        wait.start();
        while (!state.subscribed && wait.elapsed() < 10000)
            mosquitto_loop(m, 100, 1);
        // The first call after the connection also sets up the broker's path to us; it is
        // not counted.
        std::vector<double> times;
        for (int i = -1; i < calls && state.subscribed; ++i) {
            const int before = state.received;
            QElapsedTimer timer;
            timer.start();
            sendCall(rig.sim, ++serial);
            while (state.received == before && timer.elapsed() < 20000)
                mosquitto_loop(m, 1, 1);
            if (state.received == before)
                break;
            if (i >= 0)
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            QThread::msleep(100);
        }
        if (int(times.size()) == calls)
            result = median(times);
    }
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    raiseFileLimit();

    const quint16 brokerPort = freePort();
    QTemporaryDir brokerDir;
    QFile config(brokerDir.filePath(QStringLiteral("broker.conf")));
    config.open(QIODevice::WriteOnly);
    config.write("listener " + QByteArray::number(brokerPort) +
                 " 127.0.0.1\nallow_anonymous true\npersistence false\n");
    config.close();
    QProcess broker;
    broker.setProgram(QStringLiteral("mosquitto"));
    broker.setArguments({QStringLiteral("-c"), config.fileName()});
    broker.setStandardOutputFile(QProcess::nullDevice());
    broker.setStandardErrorFile(QProcess::nullDevice());
    broker.start();
    if (!broker.waitForStarted(10000)) {
        std::printf("mosquitto did not start\n");
        return 1;
    }

    const quint16 port = freePort();
    const quint16 ncidPort = freePort();
    Rig rig;
    if (!rig.start(port, "NCIDPort=" + QByteArray::number(ncidPort) +
                             "\nMQTTHost=127.0.0.1\nMQTTPort=" + QByteArray::number(brokerPort) +
                             "\n")) {
        std::printf("the simulator or the daemon did not start\n");
        return 1;
    }
    const int probe = connectClient(port);
    if (probe < 0) {
        std::printf("the daemon did not accept a connection\n");
        return 1;
    }
    ::close(probe);
    QThread::msleep(1000); // and has found the broker

    std::printf("outputs: caller-ID block at the simulator -> the call at the last client\n");
    std::printf("(a complete caller, which the daemon waits on for nothing; medians of %d "
                "calls)\n\n",
                calls);
    int serial = 0;
    const double ipc = crowdFigure(rig, port, "\n", "CALLERID:", serial);
    const double ncid =
        crowdFigure(rig, ncidPort, "300 End of connection startup\r\n", "CID:", serial);
    const double mqtt = mqttFigure(rig, brokerPort, serial);

    std::printf("%-44s  %14s  %10s\n", "", "median ms", "target ms");
    std::printf("%-44s  %14.2f  %10s\n", "call line, last of 1,000 Ringtell clients", ipc, "");
    std::printf("%-44s  %14.2f  %10.2f  %s\n", "CID line, last of 1,000 NCID clients", ncid,
                ipc * 1.2, ncid >= 0 && ipc >= 0 && ncid <= ipc * 1.2 ? "met" : "MISSED");
    std::printf("%-44s  %14.2f  %10.2f  %s\n", "ringtell/call at an MQTT subscriber", mqtt, 5.0,
                mqtt >= 0 && mqtt < 5.0 ? "met" : "MISSED");
    std::fflush(stdout);

    broker.terminate();
    broker.waitForFinished(10000);
    return 0;
}
