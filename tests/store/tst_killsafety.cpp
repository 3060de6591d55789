// A writer killed with SIGKILL at any moment must leave a caller list that reads back whole,
// holding every addition that had reported success.
#include "common/Rt_common.h"
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <cstdio>

namespace {

/** The killed process: adds callers until it is killed, reporting each success. */
int addUntilKilled(const QString& round)
{
    // Opens the same caller file that the parent later lists and counts; only the parent's kill
    // ends this endless loop.
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(AppFolder() + CallerDBFileName());
    for (int i = 0;; ++i) {
        const QString name = QStringLiteral("Round %1 caller %2").arg(round).arg(i);
        db.AddRecord(TCallerRecord{name, QString::number(i)});
        // Printed only after AddRecord has returned, then flushed at once so the line reaches the
        // pipe before any kill; a line left in the stdio buffer would never be reported.
        std::printf("ok %s\n", name.toUtf8().constData());
        std::fflush(stdout);
    }
}

} // namespace

class TestKillSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWriterLosesNoReportedAddition();
};

void TestKillSafety::killedWriterLosesNoReportedAddition()
{
    QSet<QString> reported;
    // A fixed seed makes the kill timings repeat on every run.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--add-until-killed"), QString::number(round)});
        QVERIFY(child.waitForStarted());
        // Let a few additions succeed, then kill at a random instant of a later one.
        const int wanted = 1 + int(random.bounded(15));
        QByteArray out;
        while (out.count('\n') < wanted) {
            QVERIFY2(child.waitForReadyRead(30000), "child stopped reporting additions");
            out += child.readAllStandardOutput();
        }
        QThread::usleep(random.bounded(3000)); // picks the instant, synchronises nothing
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        // Lines already in the pipe at the kill were printed after a success, so they count as
        // well.
        out += child.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("ok "))
                reported.insert(QString::fromUtf8(line.mid(3)));
        }

        QProcess tool;
        // Names are read back by a separate program; a name is the text before the first tab, and
        // a line with no tab counts whole because left(-1) returns everything.
        tool.start(QStringLiteral(RINGTELL_BIN_DIR "/ringtell-callers"), {QStringLiteral("list")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        QSet<QString> listed;
        for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                listed.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
        }
        // reported keeps every earlier round's names, so each round also checks that older callers
        // survived.
        for (const QString& name : std::as_const(reported))
            QVERIFY2(listed.contains(name), qPrintable(name + QStringLiteral(" was lost")));

        TIniDBase db;
        db.UseSchema<TCallerRecord>();
        db.SetFileName(AppFolder() + CallerDBFileName());
        // The library's record count must equal the distinct listed names; a name listed twice
        // would make the two differ.
        QCOMPARE(db.GetNumRecs(), int(listed.size()));
    }
    // Each round reports at least one name unique to it, since wanted is at least 1 and names
    // carry the round, so 12 rounds give at least 12.
    QVERIFY(reported.size() >= 12);
}

int main(int argc, char* argv[])
{
    // The test binary relaunches itself with this flag and a round number to act as the killed
    // writer.
    if (argc == 3 && qstrcmp(argv[1], "--add-until-killed") == 0) {
        QCoreApplication app(argc, argv);
        return addUntilKilled(QString::fromUtf8(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestKillSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killsafety.moc"
