/**
 * What the call actions add to the call path to the clients (target: nothing measurable):
 *  - end to end through ringtell-service on the modem simulator, the call line at a
 *    Ringtell client with no actions and with four (two HTTP requests to an endpoint that
 *    takes the connection and never answers, two programs), medians of 21 calls;
 *  - in the process, what CallActions::sendCall costs the outputs' loop before the next
 *    output (it only queues; the work waits for the event loop).
 */
#include "SharingBench.h"

#include "actions/CallActions.h"
#include "settings/Settings.h"

#include <QCoreApplication>

#include <cstdio>

using namespace bench;

namespace {

constexpr int calls = 21;

/** The median time from the caller-ID block to the call line; -1 on failure. */
double callLineFigure(const QByteArray& settings, int& serial)
{
    const quint16 port = freePort();
    Rig rig;
    if (!rig.start(port, settings))
        return -1;
    const int client = connectClient(port);
    if (client < 0)
        return -1;
    QThread::msleep(500);
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const double ms = oneCall(rig.sim, {client}, ++serial, "CALLERID:");
        if (ms < 0) {
            times.clear();
            break;
        }
        times.push_back(ms);
        QThread::msleep(150); // the actions of the call run in between
    }
    ::close(client);
    return median(times);
}

/** Microseconds CallActions::sendCall takes with the actions of settingsText; -1 on failure. */
double queueingFigure(const QByteArray& settingsText)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Ringtell.conf"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return -1;
    f.write("[Settings]\n" + settingsText);
    f.close();
    qputenv("RINGTELL_SETTINGS", file.toUtf8());
    CallActions actions;
    TAppSettings settings;
    actions.start(settings);
    if (actions.actions().size() != 4)
        return -1;
    TCall call;
    call.number = QStringLiteral("555-123-4567");
    call.digits = QStringLiteral("5551234567");
    call.name = QStringLiteral("BENCH \"CALLER\" $(x)");
    call.time = QDateTime::currentDateTime();
    constexpr int rounds = 16; // below the queue's bound, so nothing is dropped
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        call.id = quint64(i + 1);
        actions.sendCall(call);
    }
    const double us = double(timer.nsecsElapsed()) / 1e3 / rounds;
    // The queued work is dropped with the object; nothing runs.
    return us;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    raiseFileLimit();

    // An endpoint that takes connections (the kernel does, from the backlog) and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(silent, 512);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(ntohs(a.sin_port)) + "/hook";
    const QByteArray actions =
        "\n[Action one]\nKind=http\nURL=" + url +
        "\nBody={\"name\": \"{name}\"}\n"
        "[Action two]\nKind=http\nURL=" +
        url +
        "?n={number}\n"
        "[Action three]\nKind=program\nProgram=/bin/true\nArgument1={name}\n"
        "[Action four]\nKind=program\nProgram=/bin/sh\nArgument1=-c\nArgument2=exit 0\n";

    std::printf("actions: caller-ID block at the simulator -> the call line at a client\n");
    std::printf("(medians of %d calls; the endpoint never answers)\n\n", calls);
    int serial = 0;
    const double without = callLineFigure(QByteArray(), serial);
    const double with = callLineFigure(actions, serial);
    const double queueing = queueingFigure(actions);

    std::printf("%-48s  %10s\n", "", "median");
    std::printf("%-48s  %7.2f ms\n", "call line, no actions", without);
    std::printf("%-48s  %7.2f ms\n", "call line, 2 HTTP + 2 program actions", with);
    std::printf("%-48s  %7.2f ms  %s\n", "difference (target: within noise, < 1 ms)",
                with - without,
                without >= 0 && with >= 0 && with - without < 1.0 ? "met" : "MISSED");
    std::printf("%-48s  %7.2f us\n", "CallActions::sendCall, 4 actions (queueing only)", queueing);
    std::fflush(stdout);
    ::close(silent);
    return 0;
}
