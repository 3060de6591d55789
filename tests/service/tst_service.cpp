/*
 * Tests the service side: parsing of command-line switches, writing and removing the systemd unit
 * through RunServiceCommand, quoting of paths inside that unit, the datagrams sent to the
 * notification socket, and the handling of termination signals. The unit tests send installs to a
 * temporary folder through RINGTELL_UNIT_DIR and unset it at the end. The notification test binds
 * a Unix datagram socket of its own and names it in NOTIFY_SOCKET, so each message the service
 * sends can be read back in order.
 */
#include "service/SdNotify.h"
#include "service/ServiceDefinition.h"
#include "service/TRingtellService.h"
#include "service/TSignalWatcher.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/** A datagram socket standing in for systemd's notification socket. */
class NotifySocket
{
public:
    explicit NotifySocket(const QString& path)
    {
        // A datagram socket, so each send arrives as one whole message and one recv reads it back.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        // The path is copied without its terminating zero; the zeroed sockaddr_un supplies it as
        // long as the path is shorter than sun_path.
        std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // The service finds the socket through this variable; the destructor removes it again.
        qputenv("NOTIFY_SOCKET", p);
    }
    ~NotifySocket()
    {
        qunsetenv("NOTIFY_SOCKET");
        ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    /** The next datagram (the sender has already sent it: sending is synchronous). */
    QByteArray next()
    {
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n < 0 ? QByteArray("<none>") : QByteArray(buffer, int(n));
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Exit code and the two output streams of one RunServiceCommand call; code stays -1 until the call
// sets it.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Parses the arguments and runs the command with out and err writing into strings; the executable
// path is what install puts into the unit's ExecStart.
Run run(const QStringList& arguments,
        const QString& executable = QStringLiteral("/opt/ringtell/ringtell-service"))
{
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = RunServiceCommand(ParseServiceCommandLine(arguments), executable, out, err);
    return r;
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Switches match as whole words in any case, with a leading slash, a dash, two dashes or
    // nothing; words that are not switches stay in others in their original order.
    void switches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("install");
        QTest::addColumn<bool>("uninstall");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("others");
        QTest::newRow("none") << QStringList{} << false << false << false << QStringList{};
        QTest::newRow("slash") << QStringList{QStringLiteral("/INSTALL")} << true << false << false
                               << QStringList{};
        QTest::newRow("dash, lower case")
            << QStringList{QStringLiteral("-uninstall")} << false << true << false << QStringList{};
        QTest::newRow("double dash, mixed case")
            << QStringList{QStringLiteral("--Install"), QStringLiteral("/Silent")} << true << false
            << true << QStringList{};
        QTest::newRow("bare words, any case")
            << QStringList{QStringLiteral("INSTALL"), QStringLiteral("silent")} << true << false
            << true << QStringList{};
        QTest::newRow("bare word, mixed case")
            << QStringList{QStringLiteral("UnInstall")} << false << true << false << QStringList{};
        // installed and -silently only begin with a switch name, so they are passed on unchanged.
        QTest::newRow("a longer word is no switch")
            << QStringList{QStringLiteral("installed"), QStringLiteral("-silently")} << false
            << false << false
            << QStringList{QStringLiteral("installed"), QStringLiteral("-silently")};
        QTest::newRow("other options kept")
            << QStringList{QStringLiteral("--list-lines"), QStringLiteral("-SILENT"),
                           QStringLiteral("/installer")}
            << false << false << true
            << QStringList{QStringLiteral("--list-lines"), QStringLiteral("/installer")};
    }
    void switches()
    {
        QFETCH(QStringList, arguments);
        const TServiceCommand c = ParseServiceCommandLine(arguments);
        QTEST(c.install, "install");
        QTEST(c.uninstall, "uninstall");
        QTEST(c.silent, "silent");
        QTEST(c.others, "others");
    }

    void installAndUninstall()
    {
        QTemporaryDir dir;
        // Installs go to a temporary folder; units does not exist there yet, so install has to
        // create it.
        qputenv("RINGTELL_UNIT_DIR", QFile::encodeName(dir.filePath(QStringLiteral("units"))));
        const QString unitPath = dir.filePath(QStringLiteral("units/ringtell.service"));

        Run r = run({QStringLiteral("/INSTALL")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.err.isEmpty());
        // Without /SILENT, install prints the commands that activate the unit.
        QVERIFY(r.out.contains(
            QStringLiteral("systemctl daemon-reload && systemctl enable --now ringtell.service")));
        QFile unit(unitPath);
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'));
        unit.close();
        for (const char* expected :
             {"Type=notify", "ExecStart=\"/opt/ringtell/ringtell-service\"", "Restart=on-failure",
              "WantedBy=multi-user.target", "[Install]", "[Service]"})
            QVERIFY2(lines.contains(QLatin1String(expected)), expected);
        // Exactly one WatchdogSec line, with a whole number of seconds.
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^WatchdogSec=\\d+$"))).size() == 1);
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Description=RingtellService\\b")))
                    .size() == 1);

        // SILENT: nothing but errors.
        r = run({QStringLiteral("-uninstall"), QStringLiteral("-silent")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFile::exists(unitPath));
        // A second uninstall finds no unit and fails, and even then writes only to err.
        r = run({QStringLiteral("/UNINSTALL"), QStringLiteral("/SILENT")});
        QVERIFY(r.code != 0);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains(QStringLiteral("not installed")));

        // Both switches at once is refused, and no unit is written.
        r = run({QStringLiteral("/install"), QStringLiteral("/uninstall")});
        QVERIFY(r.code != 0);
        QVERIFY(!QFile::exists(unitPath));
        // Unset, so the variable does not carry over into other tests.
        qunsetenv("RINGTELL_UNIT_DIR");
    }

    void installFailures()
    {
        QTemporaryDir dir;
        // A plain file named "file" means file/units cannot be created, so install has to fail.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("RINGTELL_UNIT_DIR", QFile::encodeName(dir.filePath(QStringLiteral("file/units"))));
        Run r = run({QStringLiteral("/INSTALL"), QStringLiteral("/SILENT")});
        QVERIFY(r.code != 0);
        QVERIFY(!r.err.isEmpty());
        QVERIFY(r.out.isEmpty());

        qputenv("RINGTELL_UNIT_DIR", QFile::encodeName(dir.path()));
        // An executable path with a line break would add a directive of its own to the unit;
        // install refuses it and leaves no file behind.
        r = run({QStringLiteral("/INSTALL")}, QStringLiteral("/opt/x\nExecStartPre=/bin/evil"));
        QVERIFY(r.code != 0);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("ringtell.service"))));
        qunsetenv("RINGTELL_UNIT_DIR");
    }

    void execStartQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        // A daemon outside an installation writes its own folder, named the same way.
        QTest::addColumn<QString>("folderLine");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/ringtell-service")
                               << QStringLiteral("ExecStart=\"/usr/bin/ringtell-service\"")
                               << QStringLiteral("ReadWritePaths=\"/usr/bin\"");
        QTest::newRow("spaces") << QStringLiteral("/opt/My Tools/ringtell-service")
                                << QStringLiteral("ExecStart=\"/opt/My Tools/ringtell-service\"")
                                << QStringLiteral("ReadWritePaths=\"/opt/My Tools\"");
        // In unit files % starts a specifier and $ a variable: ExecStart doubles both, while
        // ReadWritePaths doubles only %.
        QTest::newRow("specifier and variable")
            << QStringLiteral("/opt/100%$HOME/r")
            << QStringLiteral("ExecStart=\"/opt/100%%$$HOME/r\"")
            << QStringLiteral("ReadWritePaths=\"/opt/100%%$HOME\"");
        // Inside double quotes, a quote and a backslash are each escaped with a backslash.
        QTest::newRow("quote and backslash")
            << QStringLiteral("/opt/a\"b\\c/r")
            << QStringLiteral("ExecStart=\"/opt/a\\\"b\\\\c/r\"")
            << QStringLiteral("ReadWritePaths=\"/opt/a\\\"b\\\\c\"");
    }
    void execStartQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, line);
        QFETCH(QString, folderLine);
        const QStringList lines = ServiceUnitText(path).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(line));
        // On failure, prints every ReadWrite line to show what was written instead.
        QVERIFY2(lines.contains(folderLine),
                 qPrintable(lines.filter(QStringLiteral("ReadWrite")).join(QLatin1Char(' '))));
    }

    void notifications()
    {
        QTemporaryDir dir;
        QVERIFY(!NotifyWatchdog()); // no NOTIFY_SOCKET: nothing to tell, nothing breaks
        NotifySocket systemd(dir.filePath(QStringLiteral("notify")));
        QVERIFY(systemd.ok());

        TRingtellService service;
        // The status timer runs from construction with a 5 s period; it sends the watchdog pings.
        QCOMPARE(service.StatusTimer->interval(), 5000);
        QVERIFY(service.StatusTimer->isActive());
        service.ReportRunning(QStringLiteral("Serving port 50134 on /dev/pts/4"));
        // Each datagram is one or more KEY=value lines joined by a newline; READY comes with the
        // current status.
        QCOMPARE(systemd.next(), QByteArray("READY=1\nSTATUS=Serving port 50134 on /dev/pts/4"));
        // Calling the timer slot directly sends a ping with the last status, without waiting 5 s.
        service.StatusTimerTimer();
        QCOMPARE(systemd.next(), QByteArray("WATCHDOG=1\nSTATUS=Serving port 50134 on /dev/pts/4"));
        // A status text cannot add assignments of its own.
        service.setStatusText(QStringLiteral("line\nMAINPID=1\rREADY=1"));
        // Line feeds and carriage returns become blanks, so the whole text stays a single STATUS
        // value.
        QCOMPARE(systemd.next(), QByteArray("STATUS=line MAINPID=1 READY=1"));
        // The timer itself pings.
        QByteArray ping;
        // Polls for up to 20 s for the ping the timer sends by itself, which is due after its 5 s
        // period.
        QVERIFY(QTest::qWaitFor([&] { return (ping = systemd.next()) != "<none>"; }, 20000));
        QCOMPARE(ping, QByteArray("WATCHDOG=1\nSTATUS=line MAINPID=1 READY=1"));
        QVERIFY(SendNotifyDatagram("STATUS=direct"));
        QCOMPARE(systemd.next(), QByteArray("STATUS=direct"));
        // Stopping sends STOPPING=1 and stops the timer, so no ping follows.
        service.ReportStopping();
        QCOMPARE(systemd.next(), QByteArray("STOPPING=1"));
        QVERIFY(!service.StatusTimer->isActive());
    }

    void signalsEndTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        // A closed terminal or a "reload" must not kill the daemon on the spot.
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalsEndTheEventLoop()
    {
        QFETCH(int, signalNumber);
        // The watcher must exist before the signal is raised; the test can only pass if the signal
        // does not take its default action.
        TSignalWatcher watcher;
        QSignalSpy spy(&watcher, &TSignalWatcher::terminationSignal);
        QVERIFY(!watcher.terminationRequested());
        // Raised from inside the event loop, once exec below is running.
        QTimer::singleShot(0, this, [signalNumber] { ::raise(signalNumber); });
        // Stands in for main's exec(); a watcher that never quits fails after the guard time.
        QTimer guard;
        guard.setSingleShot(true);
        // Exit code 99 marks the guard firing, so the comparison with 0 fails if the watcher never
        // ends the loop.
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(spy.count(), 1);
        // The signal carries the number that arrived.
        QCOMPARE(spy.first().first().toInt(), signalNumber);
        QVERIFY(watcher.terminationRequested());
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
