// Caller database figures: the incoming-call search over a full caller list (through the
// caller book, as every call makes it), the check each call makes that the file is still
// the one read, and adding records one by one. Each figure is the median over several runs.
#include "store/CallerBook.h"
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"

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

TCallerRecord caller(int i)
{
    return {QStringLiteral("Caller %1 Müller").arg(i, 3, 10, QLatin1Char('0')),
            QStringLiteral("+49 30 %1").arg(1000000 + i)};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Callers.DB"));

    CallerBook book;
    book.SetFileName(file);
    TIniDBase& db = book.Records();

    const int addRuns = 3;
    const double addMs = medianMs(
        addRuns, [&] { QFile::remove(file), db.Close(); },
        [&] {
            for (int i = 0; i < 999; ++i)
                db.AddRecord(caller(i));
        });
    std::printf("999 additions to an empty Callers.DB: median %.1f ms (%.2f ms per addition, "
                "each one fsync'd file replacement; %d runs)\n",
                addMs, addMs / 999, addRuns);

    const QString absent = QStringLiteral("+1 555 0000");
    int found = -1;
    const int searchRuns = 51;
    const double warm = medianMs(
        searchRuns, [] {}, [&] { found = int(book.FindAllByNumber(absent).size()); });
    std::printf("search of a 999-record Callers.DB, file unchanged: median %.2f ms per search "
                "(%d runs, %d found; target <= 5 ms)\n",
                warm, searchRuns, found);

    int round = 0;
    // The file replaced by another writer before each search: parse and key list anew.
    const double changed = medianMs(
        searchRuns / 5,
        [&] {
            TIniDBase other;
            other.UseSchema<TCallerRecord>();
            other.SetFileName(file);
            TCallerRecord r = caller(500);
            r.CallerID = caller(++round).CallerID;
            other.UpdRecord(r.CallerName, r);
        },
        [&] { found = int(book.FindAllByNumber(caller(round).CallerID).size()); });
    std::printf("search of a 999-record Callers.DB just replaced on disk (parse + sorted key "
                "list): median %.2f ms (%d runs, %d found)\n",
                changed, searchRuns / 5, found);

    // What every call pays to see another program's change: one stat of the file.
    const int statRuns = 1001;
    const double stat = medianMs(
        statRuns, [] {}, [&] { book.Refresh(); });
    std::printf("the caller list checked for another writer (one stat): median %.4f ms (%d "
                "runs)\n",
                stat, statRuns);
    return 0;
}
