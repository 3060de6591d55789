// Caller database figures: the incoming-call search over a full caller list (through the
// caller book, as every call makes it) with the file unchanged and just replaced by another
// writer, the check each look makes that the file is still the one read, adding records one
// by one, and what `ringtell-callers find` costs a whole process over a full list compared
// with a list of one. Each figure is the median over many runs.
#include "common/TCall.h"
#include "store/CallRules.h"
#include "store/CallerBook.h"
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

double median(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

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
    return median(ms);
}

TCallerRecord caller(int i)
{
    return {QStringLiteral("Caller %1 Müller").arg(i, 3, 10, QLatin1Char('0')),
            QStringLiteral("+49 30 %1").arg(1000000 + i)};
}

/**
 * Runs the tool once with RINGTELL_HOME set to home, its output thrown away; the wall time
 * in ms, or -1 when it could not be started or did not end well.
 */
double runTool(const QByteArray& tool, const QByteArray& home, QList<QByteArray> args)
{
    std::vector<QByteArray> env{"RINGTELL_HOME=" + home,
                                "RINGTELL_SETTINGS=" + home + "/Ringtell.conf"};
    for (char** e = environ; *e; ++e) {
        if (qstrncmp(*e, "RINGTELL_", 9) != 0)
            env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray program = tool;
    std::vector<char*> argv{program.data()};
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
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

    // The copy for the tool, before the searches below change the list.
    QDir().mkpath(dir.filePath(QStringLiteral("full")));
    QFile::copy(file, dir.filePath(QStringLiteral("full/Callers.DB")));
    const QByteArray binDir =
        qEnvironmentVariableIsSet("RINGTELL_BIN_DIR")
            ? qgetenv("RINGTELL_BIN_DIR")
            : QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    const QByteArray tool = binDir + "/ringtell-callers";

    const QString absent = QStringLiteral("+1 555 0000");
    int found = -1;
    const int searchRuns = 1001;
    const double warm = medianMs(
        searchRuns, [] {}, [&] { found = int(book.FindAllByNumber(absent).size()); });
    std::printf("search of a 999-record Callers.DB, file unchanged: median %.4f ms per search "
                "(%d runs, %d found; target <= 0.1 ms)\n",
                warm, searchRuns, found);

    // Another program (ringtell-callers update) replaces the file before each search, which
    // then reads, parses and searches it anew.
    int round = 0;
    QString changedNumber;
    bool writerRan = true;
    const int changedRuns = 51;
    const double changed = medianMs(
        changedRuns,
        [&] {
            ++round;
            changedNumber = QStringLiteral("555-%1-%2")
                                .arg(100 + round % 900)
                                .arg(round % 10000, 4, 10, QLatin1Char('0'));
            const QList<QByteArray> update{"update", caller(500).CallerName.toUtf8(),
                                           changedNumber.toUtf8()};
            writerRan = runTool(tool, QFile::encodeName(dir.path()), update) >= 0 && writerRan;
        },
        [&] { found = int(book.FindAllByNumber(changedNumber).size()); });
    if (!writerRan) {
        std::printf("ringtell-callers update: cannot run %s\n", tool.constData());
        return 1;
    }
    std::printf("search of a 999-record Callers.DB just replaced by another program (read, "
                "parsed and searched anew): median %.2f ms (%d runs, %d found; target <= 2 ms, "
                "what a new process pays)\n",
                changed, changedRuns, found);

    // What every look pays to see another program's change: one stat of the file.
    const int statRuns = 1001;
    const double stat = medianMs(
        statRuns, [] {}, [&] { book.Refresh(); });
    std::printf("the caller list checked for another writer (one stat): median %.4f ms (%d "
                "runs; within the 0.1 ms of a search)\n",
                stat, statRuns);

    // A whole process: the full list against a list of one caller, run in turns so that a
    // busy machine slows both alike.
    const QString one = dir.filePath(QStringLiteral("one"));
    {
        CallerBook single;
        QDir().mkpath(one);
        single.SetFileName(one + QStringLiteral("/Callers.DB"));
        single.Records().AddRecord(caller(0));
    }
    const QList<QByteArray> find{"find", absent.toUtf8()};
    const QByteArray oneHome = QFile::encodeName(one);
    const QByteArray fullHome = QFile::encodeName(dir.filePath(QStringLiteral("full")));
    std::vector<double> oneMs;
    std::vector<double> fullMs;
    const int toolRuns = 201;
    for (int i = 0; i < toolRuns; ++i) {
        const double a = runTool(tool, oneHome, find);
        const double b = runTool(tool, fullHome, find);
        if (a < 0 || b < 0) {
            std::printf("ringtell-callers find: cannot run %s\n", tool.constData());
            return 1;
        }
        oneMs.push_back(a);
        fullMs.push_back(b);
    }
    const double oneMedian = median(oneMs);
    const double fullMedian = median(fullMs);
    std::printf("ringtell-callers find over 1 caller: median %.2f ms; over 999: median %.2f ms; "
                "999 cost %.2f ms more (%d runs each; target <= 2 ms more)\n",
                oneMedian, fullMedian, fullMedian - oneMedian, toolRuns);

    // A block list of 100,000 entries (numbers, prefixes and a few name patterns): what
    // asking it costs a call once it has been read.
    QTemporaryDir rulesDir;
    CallRules rules;
    rules.setFolder(rulesDir.path() + QLatin1Char('/'));
    {
        QFile list(rules.blocked().fileName());
        list.open(QIODevice::WriteOnly);
        for (int i = 0; i < 100000; ++i)
            list.write(i % 10 == 0 ? QByteArray::number(900000 + i) + "*\n"
                                   : "+49 30 " + QByteArray::number(10000000 + i) + "\n");
        list.write("*lottery*\nWITHHELD\n");
    }
    TCall caller;
    caller.number = QStringLiteral("030-555-0199");
    caller.digits = QStringLiteral("0305550199");
    caller.name = QStringLiteral("MILLER ROSE");
    rules.verdict(caller); // reads the list
    const double verdictMs = medianMs(
        1001, [] {}, [&] { rules.verdict(caller); });
    std::printf("block list of 100,000 entries, file unchanged: median %.4f ms per call "
                "(target <= 0.1 ms)\n",
                verdictMs);
    return 0;
}
