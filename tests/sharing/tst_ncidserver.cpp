/*
 * Tests for the NCID side of the program. The pure builders that turn a call into CID and CIDINFO
 * lines, and the mapping of a server's display line back into a call, are checked against exact
 * bytes. TNcidServer is then driven over real loopback sockets made with the POSIX socket API. The
 * server runs in the test's own thread, so every read goes through readExactly(), which never
 * blocks and runs the event loop between tries. The socket tests cover the greeting and call-log
 * start-up, forwarding of rings and the end, a thousand clients at once, cutting off a client that
 * never reads, and the allowed-address filter.
 */
#include "history/TCallHistory.h"
#include "sharing/CallLine.h"
#include "sharing/NcidLine.h"
#include "sharing/TNcidServer.h"

#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Upper bound in milliseconds for each wait on the server; it only limits how long a failing run
// takes.
constexpr int timeoutMs = 30000;
/** What a client that sends no HELLO lines reads from a server without a call log. */
const QByteArray greeting = QByteArrayLiteral("200 Ringtell " RINGTELL_VERSION "\r\n"
                                              "210 API 1.0 Feature Set 1\r\n"
                                              "253 No call log\r\n"
                                              "300 End of connection startup\r\n");

/** A raw client socket connected to port, as an NCID client makes one; -1 on failure. */
int ncidClient(quint16 port, bool blocking, int receiveBuffer = 0)
{
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    // A tiny receive buffer makes the kernel hold back data, so the server's unsent output to this
    // client piles up quickly.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect still under way reports EINPROGRESS, which counts as success here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** Reads from fd until it holds n bytes, keeping the event loop running. */
QByteArray readExactly(int fd, qsizetype n)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < n && !deadline.hasExpired()) {
        char buffer[4096];
        const ssize_t r =
            ::recv(fd, buffer, size_t(std::min<qsizetype>(n - got.size(), 4096)), MSG_DONTWAIT);
        if (r > 0)
            got.append(buffer, r);
        else if (r == 0 || errno != EAGAIN)
            break;
        else
            QTest::qWait(5);
    }
    return got;
}

TCall makeCall(const QString& number, const QString& name, const QString& line)
{
    TCall call;
    call.digits = number;
    call.name = name;
    call.lineLabel = line;
    // A fixed time keeps DATE*12052026 and TIME*0807 in the expected bytes stable; CID lines drop
    // the seconds.
    call.time = QDateTime(QDate(2026, 12, 5), QTime(8, 7, 9));
    return call;
}

} // namespace

class TestNcidServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A thousand clients in one process need about two thousand descriptors, one for each client
    // end and one for each accepted socket.
    void initTestCase() { TLineServer::RaiseOpenFileLimit(); }

    void callOfServerLine_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("eventName");
        QTest::addColumn<bool>("withheld");
        // Ten digits lose their dashes, so 555-123-4567 gives 5551234567; other numbers keep the
        // form they were reported in.
        QTest::newRow("10 digits lose the display dashes") << "555-123-4567"
                                                           << "DOE JOHN"
                                                           << "5551234567"
                                                           << "DOE JOHN" << false;
        QTest::newRow("other numbers stay as reported") << "+49-30-1234"
                                                        << ""
                                                        << "+49-30-1234"
                                                        << "" << false;
        // BLOCKED marks the call withheld with no digits, while NO DATA gives neither digits nor a
        // caller name.
        QTest::newRow("withheld") << "BLOCKED"
                                  << ""
                                  << ""
                                  << "" << true;
        QTest::newRow("no data") << "NO DATA"
                                 << "NO DATA"
                                 << ""
                                 << "" << false;
    }
    void callOfServerLine()
    {
        QFETCH(QString, display);
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(QString, eventName);
        QFETCH(bool, withheld);
        // A desktop server passes on the calls of its own server to NCID clients.
        const TCall call = CallOfLine(display, name);
        QCOMPARE(call.digits, number);
        QCOMPARE(call.callerName(), eventName);
        QCOMPARE(call.withheld, withheld);
        // number keeps the display text unchanged in every row, whatever digits become.
        QCOMPARE(call.number, display);
    }

    void cidLine_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withheld");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("stored caller")
            << "5551234567"
            << "DOE JOHN" << false << "ttyUSB0"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*ttyUSB0*NMBR*5551234567*MESG*"
                          "NONE*NAME*DOE JOHN*\r\n");
        // An empty name is sent as NO NAME.
        QTest::newRow("unknown caller without name")
            << "0301234"
            << "" << false << "4711"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*4711*NMBR*0301234*MESG*NONE*"
                          "NAME*NO NAME*\r\n");
        // A withheld call sends PRIVATE as its number, and also as its name unless a name is
        // known.
        QTest::newRow("withheld")
            << ""
            << "" << true << "POTS"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*POTS*NMBR*PRIVATE*MESG*NONE*NAME*"
                          "PRIVATE*\r\n");
        QTest::newRow("withheld, with a name")
            << ""
            << "DOE JOHN" << true << "POTS"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*POTS*NMBR*PRIVATE*MESG*NONE*NAME*"
                          "DOE JOHN*\r\n");
        // With no number and not withheld, both fields read OUT-OF-AREA.
        QTest::newRow("no number sent")
            << ""
            << "" << false << "POTS"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*POTS*NMBR*OUT-OF-AREA*MESG*NONE*"
                          "NAME*OUT-OF-AREA*\r\n");
        // An empty line label is sent as a dash.
        QTest::newRow("call from a call server has no line")
            << "123"
            << "X" << false << ""
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*-*NMBR*123*MESG*NONE*NAME*X*\r\n");
        // Each star, CR and LF in the name or the line becomes a space, so A*B\r\nCID: *X stays
        // inside one NAME field and cannot start a second CID line.
        QTest::newRow("stars and a forged line in the name")
            << "123"
            << "A*B\r\nCID: *X" << false << "L*1"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*L 1*NMBR*123*MESG*NONE*NAME*A B  "
                          "CID:  X*\r\n");
        // Names go out as UTF-8, so U+00DC becomes the two bytes C3 9C.
        QTest::newRow("utf-8 name")
            << "123" << QStringLiteral("M\u00dcLLER") << false << "l"
            << QByteArray(
                   "CID: "
                   "*DATE*12052026*TIME*0807*LINE*l*NMBR*123*MESG*NONE*NAME*M\xc3\x9cLLER*\r\n");
    }
    void cidLine()
    {
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(bool, withheld);
        QFETCH(QString, line);
        QFETCH(QByteArray, bytes);
        TCall call = makeCall(number, name, line);
        call.withheld = withheld;
        QCOMPARE(BuildNcidCidLine(call), bytes);
    }

    void infoLine_data()
    {
        QTest::addColumn<TCall::Outcome>("outcome");
        QTest::addColumn<int>("ring");
        // The end reports RING -1 when the call went unanswered or the line cannot tell, and -2
        // after an answer.
        QTest::newRow("ended unanswered") << TCall::Outcome::Missed << -1;
        QTest::newRow("hung up after an answer") << TCall::Outcome::Answered << -2;
        QTest::newRow("line cannot tell") << TCall::Outcome::Unknown << -1;
    }
    void infoLine()
    {
        QFETCH(TCall::Outcome, outcome);
        QFETCH(int, ring);
        TCall call = makeCall(QStringLiteral("123"), QString(), QStringLiteral("pts3"));
        call.state = TCall::State::Ended;
        call.outcome = outcome;
        QCOMPARE(NcidEndRing(call), ring);
        const QDateTime t(QDate(2026, 12, 5), QTime(8, 7, 9));
        QCOMPARE(
            BuildNcidInfoLine(call.lineLabel, NcidEndRing(call), t),
            QStringLiteral("CIDINFO: *LINE*pts3*RING*%1*TIME*08:07:09*\r\n").arg(ring).toUtf8());
        // The ring count passes through unchanged and an empty line becomes a dash; the time here
        // is HH:MM:SS, unlike the HHmm of CID lines.
        QCOMPARE(BuildNcidInfoLine(QString(), 3, t),
                 QByteArray("CIDINFO: *LINE*-*RING*3*TIME*08:07:09*\r\n"));
    }

    void ringsAnswerAndEndReachClients()
    {
        // Rings before the caller are not repeated; later rings, the answer and the end
        // follow the CID line once each.
        TNcidServer server;
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        const int fd = ncidClient(server.serverPort(), true);
        QVERIFY(fd >= 0);
        QCOMPARE(readExactly(fd, greeting.size()), greeting);
        TCall call = makeCall(QStringLiteral("5551234567"), QString(), QStringLiteral("POTS"));
        call.rings = 1;
        server.sendCall(call);
        // The state is the same as the one sent with the call, so no CIDINFO line follows.
        server.sendCallChanged(call);
        call.rings = 2;
        server.sendCallChanged(call);
        call.state = TCall::State::Answered;
        call.outcome = TCall::Outcome::Answered;
        server.sendCallChanged(call);
        // A repeated answer with nothing changed sends nothing more.
        server.sendCallChanged(call);
        call.state = TCall::State::Ended;
        server.sendCallEnded(call);
        const QByteArray cid = BuildNcidCidLine(call);
        // The answer is reported as RING 0 and the end after an answer as RING -2.
        const QList<QByteArray> rings = {"CIDINFO: *LINE*POTS*RING*2*TIME*",
                                         "CIDINFO: *LINE*POTS*RING*0*TIME*",
                                         "CIDINFO: *LINE*POTS*RING*-2*TIME*"};
        // Each CIDINFO line is its prefix plus 11 bytes for HH:MM:SS and *\r\n; the third prefix
        // is one byte longer because of the minus sign in -2, hence the final +1.
        const QByteArray got = readExactly(fd, cid.size() + 3 * (rings[0].size() + 11) + 1);
        const QList<QByteArray> lines = got.split('\n');
        QCOMPARE(lines.size(), 5); // the last one empty
        QCOMPARE(lines[0] + '\n', cid);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(lines[i + 1].startsWith(rings[i]), got.constData());
        ::close(fd);
    }

    void startup_data()
    {
        QTest::addColumn<int>("logSize");
        QTest::addColumn<QByteArray>("hello");
        QTest::addColumn<QByteArray>("afterGreeting");
        const QByteArray end = "300 End of connection startup\r\n";
        const QByteArray log =
            "CIDLOG: *DATE*12152026*TIME*0902*LINE*4711*NMBR*0301111*MESG*NONE*NAME*NO NAME*\r\n"
            "CIDLOG: *DATE*12152026*TIME*0903*LINE*-*NMBR*PRIVATE*MESG*NONE*NAME*PRIVATE*\r\n"
            "CIDLOG: *DATE*12152026*TIME*0904*LINE*SIP1*NMBR*5551234567*MESG*NONE*NAME*DOE "
            "JOHN*\r\n";
        QTest::newRow("no HELLO: the last calls, oldest first")
            << 3 << QByteArray() << log + "250 End of call log\r\n" + end;
        QTest::newRow("bounded by the setting")
            << 1 << QByteArray("HELLO: IDENT: client test 1\r\n")
            << log.mid(log.lastIndexOf("CIDLOG:")) + "250 End of call log\r\n" + end;
        QTest::newRow("no_log") << 3
                                << QByteArray(
                                       "HELLO: IDENT: client test 1\r\nHELLO: CMD: no_log\r\n")
                                << "251 Call log not sent\r\n" + end;
        // logSize 0 means no call log is kept, so 253 takes the place of the log, as in greeting.
        QTest::newRow("no call log kept") << 0 << QByteArray() << "253 No call log\r\n" + end;
        // Any line that is not a HELLO line ends the HELLO lines at once; the no_log sent before
        // it still holds.
        QTest::newRow("another line ends the HELLO lines at once")
            << 3 << QByteArray("HELLO: CMD: no_log\r\nREQ: YO\r\n")
            << "251 Call log not sent\r\n" + end;
    }
    void startup()
    {
        QFETCH(int, logSize);
        QFETCH(QByteArray, hello);
        QFETCH(QByteArray, afterGreeting);
        QTemporaryDir dir;
        TCallHistory history;
        history.SetFileName(dir.filePath(QStringLiteral("Calls.log")));
        const auto at = [](int minute) {
            // The rows are stamped at UTC+1, so the log must convert them to local time.
            return QDateTime(QDate(2026, 12, 15), QTime(9, minute), Qt::OffsetFromUTC, 3600);
        };
        TCallEntry missed(at(2), QStringLiteral("0301111"), QString(), false);
        missed.Line = QStringLiteral("4711");
        // The stored caller is saved with a dashed number, yet its CIDLOG line carries 5551234567
        // and DOE JOHN.
        TCallEntry stored(at(4), QStringLiteral("555-123-4567"), QStringLiteral("DOE JOHN"), true);
        stored.Line = QStringLiteral("SIP1");
        QVERIFY(history.Append(missed));
        QVERIFY(history.Append({at(3), QStringLiteral("BLOCKED"), QString(), false}));
        QVERIFY(history.Append(stored));
        // The log shows the calls in local time, as the CID lines do; the rows are in UTC+1.
        for (int minute = 2; minute <= 4; ++minute) {
            const QDateTime local = at(minute).toLocalTime();
            // Each expected 09:0m row is rewritten to the local date and time of minute m, so the
            // bytes match in any time zone.
            afterGreeting.replace(QByteArray("*DATE*12152026*TIME*090") + char('0' + minute) + '*',
                                  "*DATE*" + local.toString(QStringLiteral("MMddyyyy")).toLatin1() +
                                      "*TIME*" + local.toString(QStringLiteral("HHmm")).toLatin1() +
                                      '*');
        }

        TNcidServer server;
        server.setCallHistory(&history);
        server.setCallLogSize(logSize);
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        const int fd = ncidClient(server.serverPort(), true);
        QVERIFY(fd >= 0);
        // Only the first two greeting lines come before the server waits for HELLO lines; the rest
        // depends on the row.
        const QByteArray head =
            "200 Ringtell " RINGTELL_VERSION "\r\n210 API 1.0 Feature Set 1\r\n";
        QCOMPARE(readExactly(fd, head.size()), head);
        if (!hello.isEmpty())
            QCOMPARE(::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL),
                     ssize_t(hello.size()));
        QCOMPARE(readExactly(fd, afterGreeting.size()), afterGreeting);
        // Calls follow the start-up, and what the client sends later changes nothing.
        ::send(fd, "HELLO: CMD: no_log\r\n", 20, MSG_NOSIGNAL);
        const TCall call = makeCall(QStringLiteral("123"), QString(), QStringLiteral("POTS"));
        // Waiting until the server has read the late HELLO line shows it was seen before the call,
        // and the call must still arrive.
        QTRY_COMPARE_WITH_TIMEOUT(server.client(0)->LastLine, QStringLiteral("HELLO: CMD: no_log"),
                                  timeoutMs);
        server.sendCall(call);
        QCOMPARE(readExactly(fd, BuildNcidCidLine(call).size()), BuildNcidCidLine(call));
        ::close(fd);
    }

    void thousandClientsAtOnce()
    {
        // The connections all arrive before one is accepted; each is greeted, each gets the
        // call and its end, byte for byte, and what they send changes nothing.
        TNcidServer server;
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        constexpr int crowd = 1000;
        std::vector<int> fds;
        // Non-blocking connects let all 1000 connections queue before the server accepts any.
        for (int i = 0; i < crowd; ++i) {
            const int fd = ncidClient(server.serverPort(), false);
            QVERIFY(fd >= 0);
            fds.push_back(fd);
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), crowd, timeoutMs);
        for (const int fd : fds)
            QCOMPARE(readExactly(fd, greeting.size()), greeting);
        ::send(fds[3], "REQ: YO\r\n", 9, MSG_NOSIGNAL);
        QTRY_COMPARE_WITH_TIMEOUT(server.client(3)->LastLine, QStringLiteral("REQ: YO"), timeoutMs);

        const TCall call = makeCall(QStringLiteral("5551234567"), QStringLiteral("DOE JOHN"),
                                    QStringLiteral("pts3"));
        server.sendCall(call);
        server.sendCallEnded(call);
        const QByteArray expected =
            BuildNcidCidLine(call) + BuildNcidInfoLine(call.lineLabel, -1, QDateTime());
        for (const int fd : fds) {
            // The end carries the time it is sent: compare all but that.
            const QByteArray got = readExactly(fd, expected.size() + 8);
            QVERIFY2(got.startsWith(expected.left(expected.size() - 3)), got.constData());
        }
        for (const int fd : fds) {
            char extra;
            // -1 with nothing waiting means no further bytes were sent; 0 would mean the server
            // had closed.
            QCOMPARE(::recv(fd, &extra, 1, MSG_DONTWAIT), ssize_t(-1));
            ::close(fd);
        }
        // Closing every client end must make the server drop all thousand clients.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 0, timeoutMs);
    }

    void clientThatNeverReadsIsCutOff()
    {
        TNcidServer server;
        // A 4096-byte cap on unsent output per client is what gets the stuck client closed.
        server.setOutputCap(4096);
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        const int reader = ncidClient(server.serverPort(), false);
        // This client is blocking, has a one-byte receive buffer and is never read, so the
        // server's output to it only grows.
        const int stuck = ncidClient(server.serverPort(), true, 1);
        QVERIFY(reader >= 0 && stuck >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 2, timeoutMs);
        QCOMPARE(readExactly(reader, greeting.size()), greeting);

        const TCall call = makeCall(QStringLiteral("5551234567"), QStringLiteral("DOE JOHN"),
                                    QStringLiteral("/dev/pts/3"));
        const QByteArray line = BuildNcidCidLine(call);
        QByteArray received;
        int sent = 0;
        // Sending goes on until the server drops a client or 200000 calls have gone out; each
        // round drains the reader and runs the event loop so that writes keep flowing.
        while (server.clientCount() == 2 && sent < 200000) {
            server.sendCall(call);
            ++sent;
            char buffer[65536];
            const ssize_t r = ::recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
            if (r > 0)
                received.append(buffer, r);
            QCoreApplication::processEvents();
        }
        QCOMPARE(server.clientCount(), 1); // the stuck one was closed, the reader kept
        // Fetches what is still due: sent lines times the line size, less what arrived during the
        // loop.
        received += readExactly(reader, qsizetype(sent) * line.size() - received.size());
        // The reader must get every line, in order, with none lost when the other client was cut
        // off.
        QCOMPARE(received, line.repeated(sent));
        ::close(reader);
        ::close(stuck);
    }

    void allowedClientsApply()
    {
        TNcidServer server;
        server.setAllowedClients(QStringLiteral("10.0.0.0/8"));
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        const int fd = ncidClient(server.serverPort(), true);
        QVERIFY(fd >= 0);
        // An empty read means the server closed the connection before any greeting.
        QCOMPARE(readExactly(fd, 1), QByteArray()); // closed before any greeting
        QCOMPARE(server.clientCount(), 0);
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestNcidServer)
#include "tst_ncidserver.moc"
