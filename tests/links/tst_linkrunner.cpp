/*
 * Tests TLinkRunner with D-Bus links, with script links, and in the Passive-mode call path. D-Bus
 * links run against TestPeer on a PrivateBus that is started once for the whole test case; the
 * peer writes each call it receives to a JSON log, which runToPeer and the tests read back through
 * TestPeer::records. Script links run in a shell from temporary files, and the runner reports each
 * file through StepObserver as a "script <path>" step. Fifos in m_work keep scripts waiting so
 * tests can inspect the file while the shell runs, and cleanup releases them. init empties the
 * peer log and removes the log and settings files, so each test starts with no earlier records or
 * settings.
 */
#include "ModemSim.h"
#include "PrivateBus.h"
#include "RecordingView.h"

#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "links/TLinkRunner.h"
#include "links/TLinkStore.h"
#include "settings/Settings.h"
#include "telephony/TamTapiPro.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/**
 * Link runs against real parts: a private session bus with the recording peer on it (and
 * one started by D-Bus activation), real shell scripts run by /bin/sh, and in Passive mode
 * a call from the modem simulator through the controller.
 */
class TestLinkRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void twoCommandsACommentAndAnEmptyLine();
    void topicWithoutBarIsServiceAndPath();
    void poke_data();
    void poke();
    void argumentsTakeTheDeclaredTypes();
    void commandsThatDoNotFitAreNotSent();
    void quoteInNameStaysInItsArgument();
    void nameWithoutOwnerEndsSilently();
    void activationStartsTheApplication();
    void manualNotificationExample();

    void hostileNameReachesScriptIntact();
    void scriptFileLivesAsLongAsTheShell();
    void runnerEndRemovesFilesOfRunningScripts();
    void leftoverFileIsNeverOverwritten();
    void shellThatCannotStart();
    void manualScriptExample();

    void passiveModeRunsTheCurrentLink_data();
    void passiveModeRunsTheCurrentLink();

private:
    /** Runs a D-Bus link to the peer, then waits until the peer has seen its last call. */
    QList<QJsonObject> runToPeer(TLink link, const QString& number, const QString& name,
                                 QStringList* steps = nullptr);
    QString readFile(const QString& path) const;

    // Private session bus started in initTestCase, with one activatable service whose calls are
    // logged to m_activatedLog.
    PrivateBus m_bus;
    // Peer that owns peerName and the Notifications name on the bus and logs each call it receives
    // to m_peerLog.
    TestPeer m_peer;
    QString m_peerLog;
    QString m_activatedLog;
    // Working directory under the temp path for logs, fifos and script output; it is created once
    // and never emptied.
    QString m_work;
};

namespace {

const QString peerName = QStringLiteral("org.ringtell.TestPeer");
// A topic has the form service|path; topicWithoutBarIsServiceAndPath checks that a bare service
// name gets the same path.
const QString peerTopic = QStringLiteral("org.ringtell.TestPeer|/org/ringtell/TestPeer");
// runToPeer appends this as the last command, so its appearance in the log shows that every
// earlier call of the run has arrived.
const QString endCommand = QStringLiteral("org.ringtell.Test.Record end");

// Builds a D-Bus link (marked by DDELink) with the given topic and one command per line.
TLink dbusLink(const QString& topic, const QString& commands)
{
    TLink link;
    link.DDELink = true;
    link.Topic = topic;
    link.Commands = commands;
    return link;
}

// Builds a script link (marked by VBSScript); its commands run in the runner's shell.
TLink scriptLink(const QString& commands)
{
    TLink link;
    link.VBSScript = true;
    link.Commands = commands;
    return link;
}

// Undoes the five HTML entities. &amp; is replaced last, so for example &amp;lt; becomes &lt; and
// not <.
QString unescapeHtml(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

/** The text of the manual's element with that id, as a reader copies it. */
QString manualExample(const QString& id)
{
    // RINGTELL_SOURCE_DIR is a string literal joined to the path at compile time. If the manual
    // cannot be read, the result is an empty string, which the callers' checks catch.
    QFile file(QStringLiteral(RINGTELL_SOURCE_DIR "/docs/manual.html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString html = QString::fromUtf8(file.readAll());
    // Dots also match line breaks, so examples spanning several lines are captured. The lazy .*?
    // stops at the first closing pre or code after the element's id.
    const QRegularExpression element(QStringLiteral("id=\"") + id +
                                         QStringLiteral("\"[^>]*>(.*?)</(pre|code)>"),
                                     QRegularExpression::DotMatchesEverythingOption);
    const auto match = element.match(html);
    return match.hasMatch() ? unescapeHtml(match.captured(1)) : QString();
}

/** Whether a running process has text among its arguments. */
bool processMentions(const QString& text)
{
    // /proc/<pid>/cmdline separates arguments with NUL bytes, so text matches only as one whole
    // argument, for example a script path passed to the shell.
    const QByteArray wanted = QFile::encodeName(text);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

// The method names of the logged calls, in log order.
QStringList members(const QList<QJsonObject>& records)
{
    QStringList list;
    for (const QJsonObject& r : records)
        list << r.value(QLatin1String("member")).toString();
    return list;
}

} // namespace

void TestLinkRunner::initTestCase()
{
    m_work = QDir::tempPath() + QStringLiteral("/links-work");
    QDir().mkpath(m_work);
    m_peerLog = m_work + QStringLiteral("/peer.log");
    m_activatedLog = m_work + QStringLiteral("/activated.log");
    // Registered before the bus starts, so the bus can start the service on its first call; those
    // calls are logged to m_activatedLog.
    m_bus.addActivatable(QStringLiteral("org.ringtell.Activated"), m_activatedLog);
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    // The peer also takes the Notifications name, so the manual's notification example reaches it
    // and no desktop service.
    QVERIFY2(m_peer.start({peerName, QStringLiteral("org.freedesktop.Notifications")}, m_peerLog),
             qPrintable(m_peer.error()));
}

/** Lets a script that waits on the fifo go on; nothing happens when none waits. */
static void releaseFifo(const QString& path)
{
    // O_NONBLOCK makes open fail at once when no reader is waiting, instead of blocking. When a
    // script is waiting, its read gets the line and the script goes on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return;
    if (::write(fd, "go\n", 3) < 0) {
    }
    ::close(fd);
}

void TestLinkRunner::cleanup()
{
    // A failed test must not leave a script waiting: it would hold the test's output open.
    releaseFifo(m_work + QStringLiteral("/release"));
    releaseFifo(m_work + QStringLiteral("/hold"));
}

void TestLinkRunner::init()
{
    // Empties the peer log, so records() sees only the calls made during this test.
    QFile::resize(m_peerLog, 0);
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    // Removes the settings file, so the link and mode settings written by the Passive-mode test do
    // not carry into other tests.
    QFile::remove(SettingsFilePath());
}

void TestLinkRunner::cleanupTestCase()
{
    // The peer stops before the bus it is connected to.
    m_peer.stop();
    m_bus.stop();
}

QList<QJsonObject> TestLinkRunner::runToPeer(TLink link, const QString& number, const QString& name,
                                             QStringList* steps)
{
    // With the end command appended after the link's own commands, its record comes after every
    // call of this run once it is logged.
    link.Commands += QLatin1Char('\n') + endCommand;
    TLinkRunner runner;
    QStringList seen;
    runner.StepObserver = [&seen](const QString& step) {
        seen << step;
    };
    // RunApplicationLink returns after its steps and pauses, but calls may still be on their way
    // to the peer, hence the wait below.
    runner.RunApplicationLink(link, number, name);
    if (steps)
        *steps = seen;
    const auto done = [this] {
        const auto records = TestPeer::records(m_peerLog);
        return !records.isEmpty() &&
               records.last().value(QLatin1String("args")).toArray().first().toString() ==
                   QLatin1String("end");
    };
    // If no end record appears within 30 s, an empty list is returned, and the callers' size
    // checks report it.
    if (!QTest::qWaitFor(done, 30000))
        return {};
    auto records = TestPeer::records(m_peerLog);
    // Drops the end call, so callers see only the calls made by the link's own commands.
    records.removeLast();
    return records;
}

QString TestLinkRunner::readFile(const QString& path) const
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ---------------------------------------------------------------- D-Bus links

void TestLinkRunner::twoCommandsACommentAndAnEmptyLine()
{
    // A comment line starting with ;, an empty line, and a line of only whitespace and an unknown
    // placeholder send nothing. @CIN becomes the name and @CID the number.
    const TLink link = dbusLink(peerTopic, QStringLiteral("org.ringtell.Test.Record \"one @CIN\"\n"
                                                          "; org.ringtell.Test.Record comment\n"
                                                          "\n"
                                                          "   @NONE  \n"
                                                          "org.ringtell.Test.Two @CID b"));
    TLinkRunner runner;
    QStringList steps;
    runner.StepObserver = [&steps](const QString& step) {
        steps << step;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    runner.RunApplicationLink(link, QStringLiteral("555-123-4567"), QStringLiteral("DOE"));
    // Each of the two sent commands is followed by a 300 ms wait; the limit of 590 allows 10 ms of
    // timer slack.
    QVERIFY(elapsed.elapsed() >= 590); // two pauses, give or take a timer's rounding
    // The steps show placeholders already replaced, and quoted arguments keep their quotes in the
    // step text.
    QCOMPARE(steps,
             QStringList({QStringLiteral("open org.ringtell.TestPeer /org/ringtell/TestPeer"),
                          QStringLiteral("call org.ringtell.Test.Record \"one DOE\""),
                          QStringLiteral("wait 300"),
                          QStringLiteral("call org.ringtell.Test.Two 555-123-4567 b"),
                          QStringLiteral("wait 300"), QStringLiteral("close")}));
    QTRY_COMPARE_WITH_TIMEOUT(TestPeer::records(m_peerLog).size(), 2, 30000);
    const auto records = TestPeer::records(m_peerLog);
    QCOMPARE(members(records), QStringList({QStringLiteral("Record"), QStringLiteral("Two")}));
    QCOMPARE(records.at(0).value(QLatin1String("args")).toArray(),
             QJsonArray{QStringLiteral("one DOE")});
    QCOMPARE(records.at(1).value(QLatin1String("args")).toArray(),
             QJsonArray({QStringLiteral("555-123-4567"), QStringLiteral("b")}));
}

void TestLinkRunner::topicWithoutBarIsServiceAndPath()
{
    // The peer name alone, without a bar, is expected to get the path /org/ringtell/TestPeer
    // derived from it.
    const auto records = runToPeer(dbusLink(peerName, QStringLiteral("org.ringtell.Test.Record x")),
                                   QString(), QString());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QLatin1String("path")).toString(),
             QStringLiteral("/org/ringtell/TestPeer"));
}

// Each row gives the poke data and location, plus the property and value the peer should receive
// in a Set call; an empty property means no call may arrive.
void TestLinkRunner::poke_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QJsonValue>("value");
    const QJsonValue none;
    QTest::newRow("name into a string")
        << QStringLiteral("  @CIN ") << QStringLiteral("org.ringtell.Test.Caller")
        << QStringLiteral("Caller") << QJsonValue(QStringLiteral("DOE \"J\""));
    // A location without a dot names the property directly; here 7 is expected to arrive as a
    // number, not as text.
    QTest::newRow("bare name, typed") << QStringLiteral("7") << QStringLiteral("Level")
                                      << QStringLiteral("Level") << QJsonValue(7);
    QTest::newRow("integer property")
        << QStringLiteral("-42") << QStringLiteral("org.ringtell.Test.Count")
        << QStringLiteral("Count") << QJsonValue(-42);
    // Empty data, data that expands to nothing, or an empty location must send nothing.
    QTest::newRow("empty data") << QString() << QStringLiteral("Caller") << QString() << none;
    QTest::newRow("empty after expansion")
        << QStringLiteral(" @NOTHING ") << QStringLiteral("Caller") << QString() << none;
    QTest::newRow("empty location") << QStringLiteral("@CID") << QString() << QString() << none;
    // Level takes numbers, so "many" cannot be sent, and "Nope" is a property the peer does not
    // have.
    QTest::newRow("not a number") << QStringLiteral("many") << QStringLiteral("Level") << QString()
                                  << none;
    QTest::newRow("unknown bare name")
        << QStringLiteral("x") << QStringLiteral("Nope") << QString() << none;
}

void TestLinkRunner::poke()
{
    QFETCH(QString, data);
    QFETCH(QString, location);
    QFETCH(QString, property);
    QFETCH(QJsonValue, value);
    TLink link = dbusLink(peerTopic, QString());
    link.PokeData = data;
    link.PokeLocation = location;
    QStringList steps;
    const auto records =
        runToPeer(link, QStringLiteral("555"), QStringLiteral("DOE \"J\""), &steps);
    // Data and a location make a poke and its pause, whatever the application makes of it.
    const bool poked =
        !data.isEmpty() && !location.isEmpty() && !data.contains(QLatin1String("NOTHING"));
    QCOMPARE(steps.size() > 2 && steps.at(1).startsWith(QLatin1String("poke ")) &&
                 steps.at(2) == QLatin1String("wait 300"),
             poked);
    QCOMPARE(steps.count(QStringLiteral("wait 300")), poked ? 2 : 1); // the poke's, the end's
    if (property.isEmpty()) {
        QVERIFY(records.isEmpty());
        return;
    }
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QLatin1String("member")).toString(), QStringLiteral("Set"));
    const QJsonArray args = records.first().value(QLatin1String("args")).toArray();
    // Set receives interface, property and value; only the last two are checked here.
    QCOMPARE(args.at(1).toString(), property);
    QCOMPARE(args.at(2), value);
}

void TestLinkRunner::argumentsTakeTheDeclaredTypes()
{
    // Arguments range from a quoted string containing a space and an object path to integers
    // beyond 32 and 63 bits and empty brackets and braces for containers. The expected array
    // writes the large integers as doubles.
    const auto records = runToPeer(
        dbusLink(
            peerTopic,
            QStringLiteral("org.ringtell.Test.Typed \"a b\" /x/y true 255 -5 65535 -7 "
                           "4000000000 -9000000000 18000000000000000000 2.5 \"v x\" [] {} [] {}")),
        QString(), QString());
    QCOMPARE(records.size(), 1);
    QCOMPARE(
        records.first().value(QLatin1String("args")).toArray(),
        QJsonArray({QStringLiteral("a b"), QStringLiteral("/x/y"), true, 255, -5, 65535, -7,
                    4000000000.0, -9000000000.0, 18000000000000000000.0, 2.5, QStringLiteral("v x"),
                    QJsonArray(), QJsonObject(), QJsonArray(), QJsonObject()}));
}

void TestLinkRunner::commandsThatDoNotFitAreNotSent()
{
    // Each line meant to be rejected has a wrong argument count or an argument that does not fit:
    // one or three arguments for Two, "maybe", 256 in the fourth place, a non-path, a non-empty
    // [x], a lone dot. The unquoted @CIN expands to the two words "still sent", which is two
    // arguments for Record, so it is rejected too. The quoted @CIN arrives as one argument.
    const auto records = runToPeer(
        dbusLink(
            peerTopic,
            QStringLiteral("org.ringtell.Test.Two only-one\n"
                           "org.ringtell.Test.Two one two three\n"
                           "org.ringtell.Test.Typed a /x maybe 1 1 1 1 1 1 1 1 v [] {} [] {}\n"
                           "org.ringtell.Test.Typed a /x true 256 1 1 1 1 1 1 1 v [] {} [] {}\n"
                           "org.ringtell.Test.Typed a no-path true 1 1 1 1 1 1 1 1 v [] {} [] {}\n"
                           "org.ringtell.Test.Typed a /x true 1 1 1 1 1 1 1 1 v [x] {} [] {}\n"
                           ".\n"
                           "org.ringtell.Test.Record @CIN\n"
                           "org.ringtell.Test.Record \"@CIN\"")),
        QString(), QStringLiteral("still sent"));
    // Only the command whose arguments fit what the method declares leaves.
    QCOMPARE(members(records), QStringList{QStringLiteral("Record")});
    QCOMPARE(records.first().value(QLatin1String("args")).toArray(),
             QJsonArray{QStringLiteral("still sent")});
}

void TestLinkRunner::quoteInNameStaysInItsArgument()
{
    // The number 555\r\n1 loses its CR and LF and becomes 5551. In the quoted name, the inner
    // quotes are kept and the line break is removed, so each placeholder stays one argument.
    const auto records =
        runToPeer(dbusLink(peerTopic, QStringLiteral("org.ringtell.Test.Two \"@CIN\" \"@CID\"")),
                  QStringLiteral("555\r\n1"), QStringLiteral("Say \"hi\" \"\" and\nbye"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QLatin1String("args")).toArray(),
             QJsonArray({QStringLiteral("Say \"hi\" \"\" andbye"), QStringLiteral("5551")}));
}

void TestLinkRunner::nameWithoutOwnerEndsSilently()
{
    TLinkRunner runner;
    QStringList steps;
    runner.StepObserver = [&steps](const QString& step) {
        steps << step;
    };
    // The topics are: a name with no owner, an invalid bus name, an empty service and path, and an
    // invalid path. Each run is expected to end before its first step, even with a poke set up.
    for (const QString& topic : {QStringLiteral("org.ringtell.Nobody|/org/ringtell/Nobody"),
                                 QStringLiteral("not a bus name|/x"), QStringLiteral("|"),
                                 QStringLiteral("org.ringtell.TestPeer|no path")}) {
        TLink link = dbusLink(topic, QStringLiteral("org.ringtell.Test.Record x"));
        link.PokeData = QStringLiteral("x");
        link.PokeLocation = QStringLiteral("Caller");
        runner.RunApplicationLink(link, QString(), QString());
    }
    QCOMPARE(steps, QStringList());
    QVERIFY(TestPeer::records(m_peerLog).isEmpty());
}

void TestLinkRunner::activationStartsTheApplication()
{
    TLinkRunner runner;
    // The service is not running yet: the bus starts it on the first call, and the call is logged
    // by the started instance.
    runner.RunApplicationLink(
        dbusLink(QStringLiteral("org.ringtell.Activated|/org/ringtell/TestPeer"),
                 QStringLiteral("org.ringtell.Test.Record @CID")),
        QStringLiteral("555-000-1111"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(TestPeer::records(m_activatedLog).size(), 1, 30000);
    QCOMPARE(TestPeer::records(m_activatedLog).first().value(QLatin1String("args")).toArray(),
             QJsonArray{QStringLiteral("555-000-1111")});
}

void TestLinkRunner::manualNotificationExample()
{
    const QString topic = manualExample(QStringLiteral("example-notify-topic"));
    const QString commands = manualExample(QStringLiteral("example-notify-commands"));
    // The manual's topic has to name the Notifications service and path, which the peer owns on
    // this bus.
    QCOMPARE(topic, QStringLiteral("org.freedesktop.Notifications|/org/freedesktop/Notifications"));
    QVERIFY(!commands.isEmpty());
    TLinkRunner runner;
    runner.RunApplicationLink(dbusLink(topic, commands), QStringLiteral("555-123-4567"),
                              QStringLiteral("DOE JOHN"));
    QTRY_COMPARE_WITH_TIMEOUT(TestPeer::records(m_peerLog).size(), 1, 30000);
    const QJsonObject notify = TestPeer::records(m_peerLog).first();
    QCOMPARE(notify.value(QLatin1String("path")).toString(),
             QStringLiteral("/org/freedesktop/Notifications"));
    QCOMPARE(notify.value(QLatin1String("member")).toString(), QStringLiteral("Notify"));
    // Expected Notify arguments: application name, replaces id 0, empty icon, the name as summary,
    // the number as body, no actions, empty hints, and a timeout of 5000 ms.
    QCOMPARE(notify.value(QLatin1String("args")).toArray(),
             QJsonArray({QStringLiteral("Ringtell"), 0, QString(), QStringLiteral("DOE JOHN"),
                         QStringLiteral("555-123-4567"), QJsonArray(), QJsonObject(), 5000}));
}

// ---------------------------------------------------------------- scripts

void TestLinkRunner::hostileNameReachesScriptIntact()
{
    const QString out = m_work + QStringLiteral("/hostile.txt");
    const QString marker = m_work + QStringLiteral("/PWNED");
    QFile::remove(out);
    // The name mixes quotes, a variable, backtick and $() substitutions, a command separator,
    // backslashes and CR LF. If the shell ran any part of it as code, the marker file would
    // appear.
    const QString name = QStringLiteral("O\"Brien $HOME `touch ") + marker +
                         QStringLiteral("` $(touch ") + marker + QStringLiteral(") ; touch ") +
                         marker + QStringLiteral(" \\\" \\\r\nnext");
    TLinkRunner runner;
    // The first printf uses placeholders in the script text and the second uses the RINGTELL_CIN
    // and RINGTELL_CID variables; the final echo marks that the script has finished.
    runner.RunApplicationLink(
        scriptLink(
            QStringLiteral("printf '%s|%s\\n' \"@CIN\" \"@CID\" > \"") + out +
            QStringLiteral("\"\nprintf '%s|%s\\n' \"$RINGTELL_CIN\" \"$RINGTELL_CID\" >> \"") +
            out + QStringLiteral("\"\necho done >> \"") + out + QLatin1Char('"')),
        QStringLiteral("555-123-4567"), name);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(out).endsWith(QLatin1String("done\n")), 30000);
    // Placeholder expansion removes CR and LF, while the variable keeps the name exactly as given,
    // so the two written lines differ only in those characters.
    QString flat = name;
    flat.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    QCOMPARE(readFile(out), flat + QStringLiteral("|555-123-4567\n") + name +
                                QStringLiteral("|555-123-4567\ndone\n"));
    QVERIFY(!QFile::exists(marker));
}

void TestLinkRunner::scriptFileLivesAsLongAsTheShell()
{
    const QString fifo = m_work + QStringLiteral("/release");
    const QString out = m_work + QStringLiteral("/mode.txt");
    QFile::remove(fifo);
    QFile::remove(out);
    // The fifo keeps the script's read waiting until the test writes to it, which keeps the shell
    // alive after RunApplicationLink has returned.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TLinkRunner runner;
    QStringList steps;
    runner.StepObserver = [&steps](const QString& step) {
        steps << step;
    };
    // $0 is the script's own path, and stat -c %a writes its permission bits in octal.
    runner.RunApplicationLink(scriptLink(QStringLiteral("stat -c %a \"$0\" > \"") + out +
                                         QStringLiteral("\"\nread line < \"") + fifo +
                                         QStringLiteral("\"")),
                              QString(), QString());
    // A script run gives only the script step and a 1000 ms wait.
    QCOMPARE(steps.size(), 2);
    QVERIFY(steps.at(0).startsWith(QLatin1String("script ")));
    QCOMPARE(steps.at(1), QStringLiteral("wait 1000"));
    // mid(7) skips the "script " prefix and leaves the path.
    const QString script = steps.at(0).mid(7);
    QVERIFY2(QFileInfo(script).fileName().contains(
                 QRegularExpression(QStringLiteral("^temp_\\d{5}\\.sh$"))),
             qPrintable(script));
    // The run is over, the shell is not: its file stays, readable by the user only.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(out), QStringLiteral("600\n"), 30000);
    QVERIFY(QFile::exists(script));
    QFile release(fifo);
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.write("go\n");
    release.close();
    // After the release the shell ends, and its file is removed.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(script), 30000);
}

void TestLinkRunner::runnerEndRemovesFilesOfRunningScripts()
{
    const QString fifo = m_work + QStringLiteral("/hold");
    const QString out = m_work + QStringLiteral("/after.txt");
    QFile::remove(fifo);
    QFile::remove(out);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString script;
    {
        // The runner lives only in this block, so the effect of destroying it can be checked while
        // the second script is still running.
        TLinkRunner runner;
        runner.StepObserver = [&script](const QString& step) {
            if (step.startsWith(QLatin1String("script ")))
                script = step.mid(7);
        };
        // No link set up at all also runs: an empty script.
        runner.RunApplicationLink(TLink(), QString(), QString());
        // The empty script's file also disappears once its shell ends; the next run then reassigns
        // script.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(script), 30000);
        runner.RunApplicationLink(scriptLink(QStringLiteral("echo started > \"") + out +
                                             QStringLiteral("\"\nread line < \"") + fifo +
                                             QStringLiteral("\"\necho \"$line\" > \"") + out +
                                             QLatin1Char('"')),
                                  QString(), QString());
        // The shell has the file open: from here on it needs no name.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(out), QStringLiteral("started\n"), 30000);
        QVERIFY(QFile::exists(script));
    }
    // Destroying the runner removed the file, even though its shell is still waiting on the fifo.
    QVERIFY(!QFile::exists(script));
    // Somebody else's file takes the name meanwhile.
    {
        QFile other(script);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("another file\n");
    }
    // The script itself goes on to its end, and leaves the other file alone.
    QFile release(fifo);
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.write("on\n");
    release.close();
    QTRY_COMPARE_WITH_TIMEOUT(readFile(out), QStringLiteral("on\n"), 30000);
    // Waits until no process has the path as an argument, meaning the shell has ended, before
    // checking that the other file is unchanged.
    QTRY_VERIFY_WITH_TIMEOUT(!processMentions(script), 30000);
    QCOMPARE(readFile(script), QStringLiteral("another file\n"));
    QFile::remove(script);
}

void TestLinkRunner::leftoverFileIsNeverOverwritten()
{
    // Five zeros fit the temp_ plus five digits .sh pattern; the runner is expected to choose
    // another name and leave this file untouched.
    const QString leftover = QDir::tempPath() + QStringLiteral("/temp_00000.sh");
    {
        QFile f(leftover);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("echo left over\n");
    }
    TLinkRunner runner;
    QString script;
    runner.StepObserver = [&script](const QString& step) {
        if (step.startsWith(QLatin1String("script ")))
            script = step.mid(7);
    };
    runner.RunApplicationLink(scriptLink(QStringLiteral("true")), QString(), QString());
    QVERIFY(!script.isEmpty());
    QVERIFY(script != leftover);
    QCOMPARE(readFile(leftover), QStringLiteral("echo left over\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(script), 30000);
    QVERIFY(QFile::exists(leftover));
    QFile::remove(leftover);
}

void TestLinkRunner::shellThatCannotStart()
{
    TLinkRunner runner;
    // A shell path that does not exist, so starting the shell fails.
    runner.SetShell(QStringLiteral("/nonexistent/sh"));
    QString script;
    runner.StepObserver = [&script](const QString& step) {
        if (step.startsWith(QLatin1String("script ")))
            script = step.mid(7);
    };
    runner.RunApplicationLink(scriptLink(QStringLiteral("echo @CIN")), QString(),
                              QStringLiteral("X"));
    // Without a view the message goes to the log.
    QVERIFY(readFile(AppFolder() + QStringLiteral("ringtell.log"))
                .contains(QLatin1String("Can not start /nonexistent/sh")));
    // The script file was still written and reported in a step, and it is gone after the failed
    // start.
    QVERIFY(!script.isEmpty());
    QVERIFY(!QFile::exists(script));
}

void TestLinkRunner::manualScriptExample()
{
    const QString commands = manualExample(QStringLiteral("example-script-commands"));
    QVERIFY(!commands.isEmpty());
    // The manual's example appends to calls.txt in the home directory, so any earlier content is
    // removed first.
    const QString calls = QDir::homePath() + QStringLiteral("/calls.txt");
    QFile::remove(calls);
    TLinkRunner runner;
    runner.RunApplicationLink(scriptLink(commands), QStringLiteral("555-123-4567"),
                              QStringLiteral("O'Neil \"Jo\" $USER"));
    // Waits for a complete line, then checks that the last one holds the number, two spaces and
    // the name with its quotes and $USER kept literally.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(calls).endsWith(QLatin1String("\n")), 30000);
    QVERIFY2(readFile(calls).endsWith(QLatin1String("555-123-4567  O'Neil \"Jo\" $USER\n")),
             qPrintable(readFile(calls)));
}

// ---------------------------------------------------------------- Passive mode

void TestLinkRunner::passiveModeRunsTheCurrentLink_data()
{
    QTest::addColumn<bool>("dbus");
    QTest::newRow("script link") << false;
    QTest::newRow("D-Bus link") << true;
}

void TestLinkRunner::passiveModeRunsTheCurrentLink()
{
    QFETCH(bool, dbus);
    const QString out = m_work + QStringLiteral("/passive.txt");
    QFile::remove(out);
    // Two links; the current one is the second in the list.
    TLinkStore::WriteLinkValues(
        QStringLiteral("Another"),
        {{QStringLiteral("Type"), QStringLiteral("VBS")},
         {QStringLiteral("Commands"), QStringLiteral("echo wrong > \"") + out + QLatin1Char('"')}});
    if (dbus) {
        TLinkStore::WriteLinkValues(QStringLiteral("Current"),
                                    {{QStringLiteral("Type"), QStringLiteral("DDE")},
                                     {QStringLiteral("Topic"), peerTopic},
                                     {QStringLiteral("Commands"),
                                      QStringLiteral("org.ringtell.Test.Two \"@CID\" \"@CIN\"")}});
    } else {
        TLinkStore::WriteLinkValues(
            QStringLiteral("Current"),
            {{QStringLiteral("Type"), QStringLiteral("VBS")},
             {QStringLiteral("Commands"),
              QStringLiteral("echo \"@CID;@CIN\" > \"") + out + QLatin1Char('"')}});
    }
    // CurrentDDESetting 1 selects the second link written above, so link indices start at 0.
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("1"));
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("1"));

    ModemSim sim({QStringLiteral("--format"), QStringLiteral("formatted")});
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    WriteSetting(QStringLiteral("Modem"), sim.path());
    // Puts the source language table into the app folder before the form starts.
    QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                AppFolder() + QStringLiteral("language.csv"));
    qputenv("RINGTELL_LINES", "");
    RecordingView view;
    TRingtellForm form;
    form.SetView(&view);
    form.FormCreate({});
    QVERIFY(form.amTapi()->LineOpen());
    // ApplicationText showing Current confirms, before any call, that the second link was
    // selected.
    QCOMPARE(form.LinkSetup().ApplicationText(), QStringLiteral("Current"));
    // The simulated call carries 5551234567; the link is expected to receive it formatted as
    // 555-123-4567.
    sim.command("call 5551234567 DOE JOHN");
    if (dbus) {
        QTRY_COMPARE_WITH_TIMEOUT(TestPeer::records(m_peerLog).size(), 1, 30000);
        QCOMPARE(TestPeer::records(m_peerLog).first().value(QLatin1String("args")).toArray(),
                 QJsonArray({QStringLiteral("555-123-4567"), QStringLiteral("DOE JOHN")}));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(readFile(out), QStringLiteral("555-123-4567;DOE JOHN\n"), 30000);
    }
    // Waits for the call handler to finish, so the form outlives the link run; the view must show
    // no window.
    QTRY_VERIFY_WITH_TIMEOUT(!form.CallHandlerBusy(), 30000);
    QCOMPARE(view.windowShown, 0);
}

// Creates only a QCoreApplication; the form runs with a RecordingView in place of a window.
QTEST_GUILESS_MAIN(TestLinkRunner)
#include "tst_linkrunner.moc"
