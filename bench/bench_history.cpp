// Call history figures: appending 10,000 calls one by one (trims included once the file
// passes 11,000 lines), a single append to a full history, reading a full history for a
// view, a first page of 50 and a filtered read. Each figure is the median over runs.
#include "history/TCallHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

TCallEntry call(int i)
{
    return {QDateTime::currentDateTime(), QStringLiteral("555-%1").arg(1000000 + i),
            QStringLiteral("Caller %1, Müller").arg(i), i % 3 == 0};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Calls.log"));
    TCallHistory history;
    history.SetFileName(file);

    const int appendRuns = 3;
    const double appendMs = medianMs(
        appendRuns, [&] { QFile::remove(file), history.SetFileName(file); },
        [&] {
            for (int i = 0; i < 10000; ++i)
                history.Append(call(i));
        });
    std::printf("10,000 appends to an empty Calls.log: median %.1f ms (%.3f ms per call, "
                "locked O_APPEND write, no fsync; %d runs)\n",
                appendMs, appendMs / 10000, appendRuns);

    // Fill to just below the trim, then the append that trims 11,001 lines to 10,000.
    QFile::remove(file);
    history.SetFileName(file);
    for (int i = 0; i < int(TCallHistory::TrimLines); ++i)
        history.Append(call(i));
    QElapsedTimer t;
    t.start();
    history.Append(call(99999));
    const double trimMs = double(t.nsecsElapsed()) / 1e6;
    const double oneMs = medianMs(
        101, [] {}, [&] { history.Append(call(7)); });
    std::printf("one append that trims 11,001 lines to 10,000: %.1f ms; one append to a full "
                "history: median %.3f ms (101 runs)\n",
                trimMs, oneMs);

    qsizetype count = 0;
    const int readRuns = 11;
    const double allMs = medianMs(
        readRuns, [] {}, [&] { count = history.Read().Calls.size(); });
    const double pageMs = medianMs(
        readRuns, [] {},
        [&] {
            count = history.Read({QString(), 0, 50}).Calls.size();
        });
    qsizetype matched = 0;
    const double filterMs = medianMs(
        readRuns, [] {},
        [&] {
            matched = history.Read({QStringLiteral("caller 50"), 0, 50}).Total;
        });
    std::printf("read of a full history (%lld calls): median %.1f ms; first page of 50: "
                "%.1f ms; filtered (%lld matches): %.1f ms (%d runs)\n",
                static_cast<long long>(history.Read().Total), allMs, pageMs,
                static_cast<long long>(matched), filterMs, readRuns);
    Q_UNUSED(count);
    return 0;
}
