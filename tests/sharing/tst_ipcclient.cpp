/*
 * Tests the client side of the call-line link. It checks how ParseCallLine splits
 * "CALLERID:number;name" lines and how TIPCClient builds lines out of received bytes: across
 * pieces, split UTF-8 characters, zero bytes, overlong lines, a handler that re-enters the event
 * loop, and reconnection. It also checks keep-alive settings against a real TIPCServer and what
 * ends waitWhileConnecting. Most network tests pair the client with FakeServer, whose accepted
 * socket writes exactly the chosen bytes, and gather lineReceived lines while QTRY macros run the
 * event loop. ReceiveCount() behaves as the count of bytes held for an unfinished line, so each
 * test ending with it at zero shows nothing was left over.
 */
#include "sharing/CallLine.h"
#include "sharing/TIPCClient.h"
#include "sharing/TIPCServer.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One limit for every wait; the QTRY macros and qWaitFor return as soon as their condition holds,
// so it only bounds slow or failing runs.
constexpr int timeoutMs = 20000;

/** A stand-in server peer that writes exactly the bytes a test gives it. */
struct FakeServer
{
    // Port 0 in start() lets the system pick a free port, read back through listener.serverPort().
    QTcpServer listener;
    // Stays null until accept() succeeds; the socket comes from nextPendingConnection, so the
    // listener is its Qt parent.
    QTcpSocket* peer = nullptr;

    bool start() { return listener.listen(QHostAddress::LocalHost, 0); }
    /** Waits for the client's connection and returns its server-side socket. */
    bool accept()
    {
        // qWaitFor keeps processing events, which is what lets the listener take in the client's
        // connection.
        if (!QTest::qWaitFor([&] { return listener.hasPendingConnections(); }, timeoutMs))
            return false;
        peer = listener.nextPendingConnection();
        return peer != nullptr;
    }
};

/** Collects the client's lines; bytes() counts what they took from the stream. */
struct LineLog
{
    QStringList lines;
    qsizetype bytes() const
    {
        // Each line counts its UTF-8 bytes plus one for the LF that ended it, since lines arrive
        // without the LF but with any CR: "CALLERID:1;A\r" gives 13 + 1 = 14, the length of
        // "CALLERID:1;A\r\n".
        qsizetype n = 0;
        for (const QString& l : lines)
            n += l.toUtf8().size() + 1;
        return n;
    }
};

} // namespace

// Each _data slot supplies the rows for the test slot of the same name.
class TestIpcClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseCallLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isCall");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        // Empty placeholders for rows that are not calls, whose number and name are never
        // compared.
        const QString none;
        // The number is the text between the tag and the first ";", and the name runs from there
        // up to the first CR.
        QTest::newRow("call") << QStringLiteral("CALLERID:555-123-4567;DOE JOHN\r") << true
                              << QStringLiteral("555-123-4567") << QStringLiteral("DOE JOHN");
        QTest::newRow("withheld, empty name") << QStringLiteral("CALLERID:BLOCKED;\r") << true
                                              << QStringLiteral("BLOCKED") << QString();
        QTest::newRow("LF-only line end") << QStringLiteral("CALLERID:123;ANN") << true
                                          << QStringLiteral("123") << QStringLiteral("ANN");
        // Only the first ";" separates, so "1:2;A;B:C" gives number "1:2" and name "A;B:C".
        QTest::newRow("name with ; and :") << QStringLiteral("CALLERID:1:2;A;B:C\r") << true
                                           << QStringLiteral("1:2") << QStringLiteral("A;B:C");
        QTest::newRow("text after CR dropped from name")
            << QStringLiteral("CALLERID:7;X\rY") << true << QStringLiteral("7")
            << QStringLiteral("X");
        // Without ";" the fields fall apart exactly as the rules say.
        QTest::newRow("no separator") << QStringLiteral("CALLERID:555\r") << true
                                      << QStringLiteral("555\r") << QStringLiteral("CALLERID:555");
        QTest::newRow("greeting") << QStringLiteral("Corvane IPC ready\r") << false << none << none;
        // The tag must match in upper case at the very start of the line.
        QTest::newRow("lower-case tag")
            << QStringLiteral("callerid:555;X\r") << false << none << none;
        QTest::newRow("mixed-case tag")
            << QStringLiteral("CallerID:555;X\r") << false << none << none;
        QTest::newRow("space before tag")
            << QStringLiteral(" CALLERID:555;X\r") << false << none << none;
        QTest::newRow("tag alone") << QStringLiteral("CALLERID") << false << none << none;
        QTest::newRow("empty") << QString() << false << none << none;
    }
    void parseCallLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, isCall);
        QFETCH(QString, number);
        QFETCH(QString, name);
        QString gotNumber, gotName;
        // Number and name are compared only when the line is a call; for other lines the rows
        // leave them unspecified.
        QCOMPARE(ParseCallLine(line, &gotNumber, &gotName), isCall);
        if (isCall) {
            QCOMPARE(gotNumber, number);
            QCOMPARE(gotName, name);
        }
    }

    void pieces_data()
    {
        // The server writes each chunk separately; the expected lines have their LF removed and
        // any CR kept.
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("whole line")
            << QByteArrayList{"CALLERID:1;A\r\n"} << QStringList{QStringLiteral("CALLERID:1;A\r")};
        QTest::newRow("two lines together")
            << QByteArrayList{"Corvane IPC ready\r\nCALLERID:1;A\r\n"}
            << QStringList{QStringLiteral("Corvane IPC ready\r"), QStringLiteral("CALLERID:1;A\r")};
        QTest::newRow("three pieces")
            << QByteArrayList{"CALLER", "ID:555-123-4567;DO", "E JOHN\r\n"}
            << QStringList{QStringLiteral("CALLERID:555-123-4567;DOE JOHN\r")};
        // A CR ending one piece and its LF opening the next still end a single line.
        QTest::newRow("CR and LF apart")
            << QByteArrayList{"CALLERID:1;A\r", "\nCALLERID:2;B\r\n"}
            << QStringList{QStringLiteral("CALLERID:1;A\r"), QStringLiteral("CALLERID:2;B\r")};
        QTest::newRow("line and a half")
            << QByteArrayList{"A\r\nB", "C\r\n"}
            << QStringList{QStringLiteral("A\r"), QStringLiteral("BC\r")};
        // "\n" alone gives an empty line, while "\r\n" gives a line holding just the CR.
        QTest::newRow("empty lines")
            << QByteArrayList{"\n\r\n"} << QStringList{QString(), QStringLiteral("\r")};
        // The two bytes of one UTF-8 character arrive in different pieces, yet the line must show
        // the whole character.
        QTest::newRow("utf-8 split") << QByteArrayList{"CALLERID:1;M\xc3", "\x9cLLER\r\n"}
                                     << QStringList{QStringLiteral("CALLERID:1;M\u00dcLLER\r")};
        // The explicit length keeps the embedded zero byte; the zero cuts "CD" off its own line
        // but leaves the next line "E" whole.
        QTest::newRow("zero byte ends only its own line")
            << QByteArrayList{QByteArray("AB\0CD\nE\n", 8)}
            << QStringList{QStringLiteral("AB"), QStringLiteral("E")};
    }
    void pieces()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QStringList, lines);
        FakeServer server;
        QVERIFY(server.start());
        TIPCClient client;
        LineLog log;
        connect(&client, &TIPCClient::lineReceived, this,
                [&](const QString& l) { log.lines << l; });
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"), server.listener.serverPort()));
        QVERIFY(server.accept());
        qsizetype written = 0;
        // Before each later piece, the test waits until every byte written so far shows up as
        // emitted lines or held bytes. This keeps TCP from merging pieces; in "three pieces", 6
        // bytes are held after "CALLER" and 6 + 18 = 24 after the second piece.
        for (int i = 0; i < chunks.size(); ++i) {
            server.peer->write(chunks[i]);
            written += chunks[i].size();
            if (i + 1 < chunks.size()) // each piece is received on its own
                QTRY_COMPARE_WITH_TIMEOUT(log.bytes() + client.ReceiveCount(), written, timeoutMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), lines.size(), timeoutMs);
        QCOMPARE(log.lines, lines);
        // Every byte became part of a line, so none stay held.
        QCOMPARE(client.ReceiveCount(), 0);
    }

    void overlongLineIsDroppedAndReadingResumes_data()
    {
        // Per the row names, a line is kept only if at most 1,022 bytes come before its LF; 1,023
        // fill the client's buffer and the line is dropped.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("kept");
        QTest::newRow("1,022 bytes fit") << 1022 << true;
        QTest::newRow("1,023 bytes fill the buffer") << 1023 << false;
        QTest::newRow("5,000 bytes") << 5000 << false;
    }
    void overlongLineIsDroppedAndReadingResumes()
    {
        QFETCH(int, length);
        QFETCH(bool, kept);
        FakeServer server;
        QVERIFY(server.start());
        TIPCClient client;
        QStringList lines;
        connect(&client, &TIPCClient::lineReceived, this, [&](const QString& l) { lines << l; });
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"), server.listener.serverPort()));
        QVERIFY(server.accept());
        const QByteArray longLine(length, 'x');
        // The long line is split across two writes, and the two call lines behind it show that
        // reading resumes at the next line.
        server.peer->write(longLine.left(length / 2));
        server.peer->write(longLine.mid(length / 2) + "\nCALLERID:1;A\r\nCALLERID:2;B\r\n");
        QStringList expected{QStringLiteral("CALLERID:1;A\r"), QStringLiteral("CALLERID:2;B\r")};
        if (kept)
            expected.prepend(QString::fromLatin1(longLine));
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), expected.size(), timeoutMs);
        QCOMPARE(lines, expected);
        QCOMPARE(client.ReceiveCount(), 0);
    }

    void reenteredReceptionKeepsOrderAndBuffer()
    {
        FakeServer server;
        QVERIFY(server.start());
        TIPCClient client;
        QStringList lines;
        QStringList nestedLines;
        // Nonzero only while the L1 handler waits, so lines delivered during that wait are also
        // recorded in nestedLines.
        int depth = 0;
        connect(&client, &TIPCClient::lineReceived, this, [&](const QString& l) {
            lines << l;
            if (depth > 0)
                nestedLines << l;
            if (l == QLatin1String("L1")) {
                // The call handler waits with the event loop running; more data comes in.
                ++depth;
                // New data is written from inside the handler, while the client's own delivery of
                // L1 is still under way.
                server.peer->write("rest\nL4\n");
                (void)QTest::qWaitFor([&] { return lines.contains(QStringLiteral("L3 rest")); },
                                      timeoutMs);
                --depth;
            }
        });
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"), server.listener.serverPort()));
        QVERIFY(server.accept());
        // "L3 " has no LF, so it stays held until "rest\n" arrives during the nested wait.
        server.peer->write("L1\nL2\nL3 ");
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 4, timeoutMs);
        QCOMPARE(lines, (QStringList{QStringLiteral("L1"), QStringLiteral("L2"),
                                     QStringLiteral("L3 rest"), QStringLiteral("L4")}));
        // L2, "L3 rest" and L4 all arrive inside the nested wait, and lines has exactly four
        // entries, so none was delivered a second time once the handler returned.
        QCOMPARE(nestedLines, (QStringList{QStringLiteral("L2"), QStringLiteral("L3 rest"),
                                           QStringLiteral("L4")}));
        QCOMPARE(client.ReceiveCount(), 0);
        // After the nesting, reception goes on as usual.
        server.peer->write("L5\n");
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 5, timeoutMs);
        QCOMPARE(lines.last(), QStringLiteral("L5"));
    }

    void partialLineDroppedAtReconnection()
    {
        FakeServer server;
        QVERIFY(server.start());
        TIPCClient client;
        QStringList lines;
        connect(&client, &TIPCClient::lineReceived, this, [&](const QString& l) { lines << l; });
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"), server.listener.serverPort()));
        QVERIFY(server.accept());
        server.peer->write("CALLERID:12");
        // All 11 bytes of "CALLERID:12" are held as an unfinished line.
        QTRY_COMPARE_WITH_TIMEOUT(client.ReceiveCount(), 11, timeoutMs);
        server.peer->abort();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), TIPCClient::State::Unconnected, timeoutMs);

        // The same client object reconnects to the same listener.
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"), server.listener.serverPort()));
        QVERIFY(server.accept());
        QCOMPARE(client.waitWhileConnecting({}), TIPCClient::State::Connected);
        server.peer->write("3;X\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 1, timeoutMs);
        // The held bytes were dropped at reconnection, so the new bytes make the line "3;X\r"
        // alone, not a spliced "CALLERID:123;X".
        QCOMPARE(lines.first(), QStringLiteral("3;X\r"));
        // Null outputs are passed because only the verdict matters; the line lacks the tag, so it
        // is not a call.
        QVERIFY(!ParseCallLine(lines.first(), nullptr, nullptr));
    }

    void endToEndWithServerAndKeepAlive()
    {
        TIPCServer server;
        QVERIFY(server.listen(0));
        TIPCClient client;
        QStringList lines;
        connect(&client, &TIPCClient::lineReceived, this, [&](const QString& l) { lines << l; });
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"),
                                       QString::number(server.serverPort())));
        // The callback never asks to stop, so the wait ends only with the attempt's outcome.
        QCOMPARE(client.waitWhileConnecting([] { return false; }), TIPCClient::State::Connected);
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 1, timeoutMs);
        QCOMPARE(lines.first(), QStringLiteral("Corvane IPC ready\r"));
        // The call is sent only after the server counts the client, so it does not go out before
        // the server has registered the socket.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, timeoutMs);
        server.SendToAll(BuildCallLine(QStringLiteral("555-123-4567"), QStringLiteral("DOE JOHN")));
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 2, timeoutMs);
        QString number, name;
        QVERIFY(ParseCallLine(lines.last(), &number, &name));
        QCOMPARE(number, QStringLiteral("555-123-4567"));
        QCOMPARE(name, QStringLiteral("DOE JOHN"));

        // A server gone without a word is found by keep-alive probes within about a minute.
        const int fd = int(client.socket()->socketDescriptor());
        int on = 0, idle = 0, interval = 0, probes = 0;
        // One length variable serves all four queries because each option is an int.
        socklen_t len = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &len);
        QVERIFY(on);
        // The worst-case time to notice a silent peer is the idle time before the first probe plus
        // interval times probe count; for example, idle 30, interval 10 and 3 probes give 60, the
        // limit.
        QVERIFY2(idle + interval * probes <= 60,
                 qPrintable(QString::number(idle + interval * probes)));
    }

    void connectWaitEnds()
    {
        TIPCClient client;
        QString error;
        // Without a host the call fails at once and fills in the error text.
        QVERIFY(!client.connectToServer(QString(), 50134, &error));
        QVERIFY(!error.isEmpty());
        // A port given as non-numeric text is rejected without starting an attempt.
        QVERIFY(
            !client.connectToServer(QStringLiteral("127.0.0.1"), QStringLiteral("port"), &error));
        QCOMPARE(client.state(), TIPCClient::State::Unconnected);

        // Refused: the wait ends with the attempt.
        quint16 closedPort = 0;
        {
            // A port freed by closing this listener has nothing listening on it when the client
            // tries it, so the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"), closedPort));
        // An empty callback leaves the refusal as the only thing that ends the wait.
        QCOMPARE(client.waitWhileConnecting({}), TIPCClient::State::Unconnected);

        // A server whose accept queue is full drops the handshake, so the attempt hangs: the
        // wait ends when the program is asked to end, and at its time limit otherwise.
        const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t alen = sizeof a;
        // sin_port is still zero from the value-initialization, so bind picks a port, which
        // getsockname then reads back into a.
        QVERIFY(::bind(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        // Nothing ever calls accept on this socket, so its backlog-0 queue fills up.
        QVERIFY(::listen(stalled, 0) == 0);
        ::getsockname(stalled, reinterpret_cast<sockaddr*>(&a), &alen);
        std::vector<int> fillers;
        // Three non-blocking connects that are never accepted fill the queue, so the client's own
        // handshake goes unanswered.
        for (int i = 0; i < 3; ++i) {
            const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(f);
        }
        QVERIFY(client.connectToServer(QStringLiteral("127.0.0.1"), ntohs(a.sin_port)));
        // The guard closes the raw sockets on every exit, including QSKIP and failed checks, which
        // return early.
        const auto cleanup = qScopeGuard([&] {
            for (int f : fillers)
                ::close(f);
            ::close(stalled);
        });
        // One pass of events lets a quick refusal or connection show up; either outcome leaves
        // nothing to test.
        QCoreApplication::processEvents();
        if (client.state() != TIPCClient::State::Connecting)
            QSKIP("the kernel did not leave the connection attempt hanging");
        bool ending = false;
        // After 100 ms the callback starts asking to stop; the result is still Connecting, even
        // with a 600,000 ms limit, so the callback alone ended the wait.
        QTimer::singleShot(100, this, [&] { ending = true; });
        QCOMPARE(client.waitWhileConnecting([&] { return ending; }, 600000),
                 TIPCClient::State::Connecting);
        QVERIFY(ending);
        // Without a callback, the 200 ms limit ends the wait and the attempt is given up, which
        // leaves the client Unconnected.
        QCOMPARE(client.waitWhileConnecting({}, 200), TIPCClient::State::Unconnected);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestIpcClient)
#include "tst_ipcclient.moc"
