/*
 * Tests TIPCServer, which greets each accepted client with a fixed line and pushes lines from
 * BuildCallLine to every client. It also tests TClientFilter, which checks peers against the
 * AllowedClients list, and TRefusedClientLog, which limits how often refusals are logged. Clients
 * are either QTcpSockets past the greeting, from greetedClient, or raw POSIX sockets where a test
 * needs what QTcpSocket does not offer: a tiny receive buffer, or many connects made without
 * running the event loop. Results are checked through clientCount(), client(i) with its LastLine
 * and pendingOutput(), listenError() with errorString(), and the text of the log file in
 * AppFolder(). The server keeps a client's lines only in LastLine and never answers them, and it
 * closes clients that do not read or that send overlong lines.
 */
#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "sharing/CallLine.h"
#include "sharing/TClientFilter.h"
#include "sharing/TIPCServer.h"
#include "sharing/TRefusedClientLog.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <arpa/inet.h>
#include <array>
#include <linux/capability.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Every accepted client receives exactly these bytes before anything else.
const QByteArray greeting("Corvane IPC ready\r\n");
constexpr int timeoutMs = 20000;

/** A client socket connected to the server and past its greeting (null on failure). */
std::unique_ptr<QTcpSocket> greetedClient(TIPCServer& server)
{
    auto s = std::make_unique<QTcpSocket>();
    const int before = server.clientCount();
    s->connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!QTest::qWaitFor([&] { return s->bytesAvailable() >= greeting.size(); }, timeoutMs))
        return nullptr;
    // Only the greeting's own length is read, so any bytes after it stay for the test.
    if (s->read(greeting.size()) != greeting)
        return nullptr;
    // The count is awaited too, so the server's view agrees with what the socket has already seen.
    if (!QTest::qWaitFor([&] { return server.clientCount() == before + 1; }, timeoutMs))
        return nullptr;
    return s;
}

/** Reads exactly n bytes, waiting for them. */
QByteArray readBytes(QTcpSocket& s, qint64 n)
{
    (void)QTest::qWaitFor([&] { return s.bytesAvailable() >= n; }, timeoutMs);
    // If fewer than n bytes come within the limit, read returns what is there and the caller's
    // comparison fails.
    return s.read(n);
}

/** A raw blocking socket with a tiny receive buffer, for a client that never reads. */
int rawClient(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        // -1 means the connect failed, and the socket has already been closed.
        return -1;
    }
    return fd;
}

QString logText()
{
    QFile f(AppFolder() + QStringLiteral("ringtell.log"));
    // No file reads as empty text, which tests take as nothing logged.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A server whose client-line handler throws on every line, to show that the exception is logged
// and contained to one client.
class ThrowingServer : public TIPCServer
{
protected:
    void ProcessClientRequest(TTcpSrvClient*) override { throw std::runtime_error("boom"); }
};

} // namespace

class TestIpcServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Done once before all tests, since some hold hundreds of sockets at once, such as 300 raw
    // clients plus the server's 300 accepted sockets in crowdWaitsInTheKernelQueue.
    void initTestCase() { TIPCServer::RaiseOpenFileLimit(); }

    void callLine_data()
    {
        // Each line is "CALLERID:", the number, ";", the name and CRLF, in UTF-8.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("known caller")
            << QStringLiteral("555-123-4567") << QStringLiteral("DOE JOHN")
            << QByteArray("CALLERID:555-123-4567;DOE JOHN\r\n");
        // An empty name leaves nothing after the ";".
        QTest::newRow("withheld") << QStringLiteral("BLOCKED") << QStringLiteral("")
                                  << QByteArray("CALLERID:BLOCKED;\r\n");
        QTest::newRow("idle line") << QStringLiteral("NO DATA") << QStringLiteral("NO DATA")
                                   << QByteArray("CALLERID:NO DATA;NO DATA\r\n");
        QTest::newRow("utf-8 name") << QStringLiteral("123") << QStringLiteral("M\u00dcLLER \u00c9")
                                    << QByteArray("CALLERID:123;M\xc3\x9cLLER \xc3\x89\r\n");
        // CR and LF inside a field are removed, so a looked-up name cannot start a second, forged
        // call line; its text joins the single line instead.
        QTest::newRow("forged line in a looked-up name")
            << QStringLiteral("123") << QStringLiteral("EVIL\r\nCALLERID:911;BANK")
            << QByteArray("CALLERID:123;EVILCALLERID:911;BANK\r\n");
        // The same removal applies to the number: "1\n2" becomes "12".
        QTest::newRow("line end in number")
            << QStringLiteral("1\n2") << QStringLiteral("X") << QByteArray("CALLERID:12;X\r\n");
    }
    void callLine()
    {
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QByteArray, line);
        QCOMPARE(BuildCallLine(number, name), line);
    }

    void greetingFirstThenOnlyLaterCalls()
    {
        TIPCServer server;
        QVERIFY2(server.listen(0), qPrintable(server.errorString()));
        // Sent while no client exists; the check below shows it is not kept for clients that
        // connect later.
        server.SendToAll(BuildCallLine(QStringLiteral("111"), QStringLiteral("BEFORE")));

        TTcpSrvClient* seen = nullptr;
        // Records the client object handed out when a client is taken on, to compare it with
        // client(0).
        connect(&server, &TIPCServer::clientConnected, this, [&](TTcpSrvClient* c) { seen = c; });
        const QDateTime before = QDateTime::currentDateTime();
        auto client = greetedClient(server);
        QVERIFY(client);
        QCOMPARE(seen, server.client(0));
        // One second of slack allows for the clock's granularity when ConnectedAt was set.
        QVERIFY(seen->ConnectedAt >= before.addSecs(-1));
        QVERIFY(seen->ConnectedAt <= QDateTime::currentDateTime());
        // LastLine stays empty until the client sends a line.
        QVERIFY(seen->LastLine.isEmpty());
        QCOMPARE(seen->peerAddress().toIPv4Address(),
                 QHostAddress(QHostAddress::LocalHost).toIPv4Address());

        const QByteArray call =
            BuildCallLine(QStringLiteral("555-123-4567"), QStringLiteral("DOE JOHN"));
        server.SendToAll(call);
        QCOMPARE(readBytes(*client, call.size()), call);
        // The call was the only thing after the greeting; the earlier "BEFORE" line never reached
        // this client.
        QCOMPARE(client->bytesAvailable(), 0);
    }

    void sendsToEveryClient()
    {
        TIPCServer server;
        QVERIFY(server.listen(0));
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        // greetedClient waits for each count, so all 50 are registered before anything is sent.
        for (int i = 0; i < 50; ++i) {
            clients.push_back(greetedClient(server));
            QVERIFY(clients.back());
        }
        // One leaves; the call goes to the others and nothing is reported.
        clients[17]->abort();
        // The test waits until the server has dropped the aborted client, so SendToAll writes only
        // to the 49 live ones.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 49, timeoutMs);
        const QByteArray call = BuildCallLine(QStringLiteral("BLOCKED"), QString());
        server.SendToAll(call);
        for (size_t i = 0; i < clients.size(); ++i) {
            if (i != 17)
                QCOMPARE(readBytes(*clients[i], call.size()), call);
        }
        // Losing the client left nothing in the log.
        QVERIFY(logText().isEmpty());
    }

    void crowdWaitsInTheKernelQueue()
    {
        // A restarted daemon is met by every client at once, often while its event loop is
        // busy. The kernel must complete all their handshakes and queue them; one it drops
        // retries only a second or more later.
        TIPCServer server;
        QVERIFY(server.listen(0));
        // All 300 handshakes must complete while the event loop never runs, so the listen queue
        // must hold at least that many.
        constexpr int crowd = 300;
        std::vector<int> fds;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.serverPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < crowd; ++i) {
            // Non-blocking, so each connect returns at once with EINPROGRESS and all 300 are
            // started before any is checked.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            fds.push_back(fd);
            const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            QVERIFY(rc == 0 || errno == EINPROGRESS);
        }
        // No event is processed here, so nothing is accepted: the queue alone holds them.
        QDeadlineTimer deadline(timeoutMs);
        // Each socket is writable with SO_ERROR zero once its handshake completed. The loop stops
        // at the first failure, so connected counts the leading successes, and one deadline bounds
        // the whole loop.
        int connected = 0;
        for (const int fd : fds) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) != 1)
                break;
            int error = -1;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0)
                break;
            ++connected;
        }
        QCOMPARE(connected, crowd);
        // Then each is taken and greeted.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), crowd, timeoutMs);
        for (const int fd : fds) {
            char buffer[64];
            pollfd p{fd, POLLIN, 0};
            QCOMPARE(::poll(&p, 1, timeoutMs), 1);
            // One recv of up to 64 bytes is compared with the whole greeting, so the greeting must
            // arrive alone and in one piece.
            QCOMPARE(QByteArray(buffer, int(::recv(fd, buffer, sizeof buffer, 0))), greeting);
            ::close(fd);
        }
    }

    void clientLinesAreIgnoredAndUnanswered()
    {
        TIPCServer server;
        QVERIFY(server.listen(0));
        auto client = greetedClient(server);
        QVERIFY(client);
        // "hello\r\n" ends a line stored without its CR, while "CALLERID:1;X\r" stays pending with
        // no LF.
        client->write("hello\r\nCALLERID:1;X\r");
        QTRY_COMPARE_WITH_TIMEOUT(server.client(0)->LastLine, QStringLiteral("hello"), timeoutMs);
        // The first LF ends the pending text, and the "\r\n" then makes an empty line, so LastLine
        // ends up empty.
        client->write("\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(server.client(0)->LastLine, QString(), timeoutMs);
        client->write("ping\n");
        QTRY_COMPARE_WITH_TIMEOUT(server.client(0)->LastLine, QStringLiteral("ping"), timeoutMs);
        // Nothing came back: the next bytes the client sees are the call line.
        const QByteArray call = BuildCallLine(QStringLiteral("2"), QStringLiteral("Y"));
        // The call is the first thing the client reads after its own lines, which shows the server
        // sent no reply.
        server.SendToAll(call);
        QCOMPARE(readBytes(*client, call.size()), call);
        // Lines that look like calls do not get a client closed.
        QCOMPARE(server.clientCount(), 1);
    }

    void nonReadingClientIsCutOffWithoutDelayingOthers()
    {
        TIPCServer server;
        // A small cap of pending output per client, so the client that never reads exceeds it
        // soon.
        server.setOutputCap(4096);
        QVERIFY(server.listen(0));
        auto reader = greetedClient(server);
        QVERIFY(reader);
        // Never reads, and its tiny receive buffer makes the kernel's buffers fill up quickly.
        const int stuck = rawClient(server.serverPort(), 1);
        QVERIFY(stuck >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 2, timeoutMs);

        QByteArray received;
        // The reader drains on every readyRead, so its own backlog never grows.
        connect(reader.get(), &QTcpSocket::readyRead, this, [&] { received += reader->readAll(); });
        const QByteArray call =
            BuildCallLine(QStringLiteral("555-123-4567"), QStringLiteral("DOE JOHN"));
        int sent = 0;
        // Events are processed after each send so data flows to both clients, until the stuck
        // client is closed; 200,000 bounds the loop if that never happens.
        while (server.clientCount() == 2 && sent < 200000) {
            server.SendToAll(call);
            ++sent;
            QCoreApplication::processEvents();
        }
        QCOMPARE(server.clientCount(), 1); // the stuck one was closed
        // The client that is left stays within the cap.
        QVERIFY(server.client(0)->pendingOutput() <= server.outputCap());
        // The reader got every call despite the stuck client: for example, 1,000 sends of this
        // 32-byte line give 32,000 bytes.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), qsizetype(sent) * call.size(), timeoutMs);
        QCOMPARE(received, call.repeated(sent));
        ::close(stuck);
    }

    void lineLimit_data()
    {
        // 65,536 bytes before the LF is the longest line kept; one byte more closes the client.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("longest line") << 65536 << true;
        QTest::newRow("one byte more") << 65537 << false;
        QTest::newRow("flood") << 1000000 << false;
    }
    void lineLimit()
    {
        QFETCH(int, length);
        QFETCH(bool, staysOpen);
        TIPCServer server;
        QVERIFY(server.listen(0));
        auto client = greetedClient(server);
        QVERIFY(client);
        // The line arrives without its end first, as a flooding client would send it.
        client->write(QByteArray(length, 'x'));
        if (staysOpen) {
            // The LF ends the long line, and "ok" then shows that reading goes on normally.
            client->write("\nok\n");
            QTRY_COMPARE_WITH_TIMEOUT(server.client(0)->LastLine, QStringLiteral("ok"), timeoutMs);
            QCOMPARE(server.clientCount(), 1);
        } else {
            // The client is closed without waiting for an LF, once the unfinished line is too
            // long.
            QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 0, timeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState,
                                      timeoutMs);
        }
    }

    void listenFailures_data()
    {
        // The port is given as text; "%1" in the expected message stands for the port actually
        // used.
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        using E = TIPCServer::ListenError;
        // "taken" stands for the port of a socket that listens already.
        QTest::newRow("taken") << QStringLiteral("taken") << QString() << int(E::PortInUse)
                               << QStringLiteral("port %1 is already in use");
        // The occupant listens on every address, so listening on loopback alone at the same port
        // also fails.
        QTest::newRow("taken on loopback only")
            << QStringLiteral("taken") << QStringLiteral("127.0.0.1") << int(E::PortInUse)
            << QStringLiteral("port %1 is already in use");
        QTest::newRow("letters") << QStringLiteral("abc") << QString() << int(E::InvalidPort)
                                 << QStringLiteral("not a valid port: abc");
        QTest::newRow("digits and letters")
            << QStringLiteral("50x34") << QString() << int(E::InvalidPort)
            << QStringLiteral("not a valid port: 50x34");
        // As text, "0" is rejected, whereas the numeric listen(0) used elsewhere picks a free
        // port.
        QTest::newRow("zero") << QStringLiteral("0") << QString() << int(E::InvalidPort)
                              << QStringLiteral("not a valid port: 0");
        QTest::newRow("above 65535") << QStringLiteral("65536") << QString() << int(E::InvalidPort)
                                     << QStringLiteral("not a valid port: 65536");
        QTest::newRow("negative") << QStringLiteral("-1") << QString() << int(E::InvalidPort)
                                  << QStringLiteral("not a valid port: -1");
        QTest::newRow("empty") << QString() << QString() << int(E::InvalidPort)
                               << QStringLiteral("not a valid port: ");
        // This address belongs to a range reserved for documentation, so no interface of the test
        // machine has it.
        QTest::newRow("address of another machine")
            << QStringLiteral("50134") << QStringLiteral("192.0.2.1") << int(E::AddressNotAvailable)
            << QStringLiteral("192.0.2.1 is not an address of this machine");
    }
    void listenFailures()
    {
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(int, error);
        QFETCH(QString, text);
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::Any, 0));
        if (port == QLatin1String("taken"))
            port = QString::number(occupant.serverPort());
        const QHostAddress on =
            address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(address);
        TIPCServer server;
        QVERIFY(!server.listen(port, on));
        QCOMPARE(int(server.listenError()), error);
        // Only messages that contain "%1" get the port filled in.
        QCOMPARE(server.errorString(), text.contains(QLatin1String("%1")) ? text.arg(port) : text);
        QVERIFY(!server.isListening());
        // After a failure the same object still serves once the port is free.
        const quint16 free = occupant.serverPort();
        occupant.close();
        // Spaces around the digits are accepted.
        QVERIFY2(server.listen(QStringLiteral(" %1 ").arg(free)), qPrintable(server.errorString()));
        QCOMPARE(server.serverPort(), free);
        QCOMPARE(server.listenError(), TIPCServer::ListenError::None);
        QVERIFY(greetedClient(server));
    }

    void privilegedPortIsRefusedWithTheReason()
    {
        // Without CAP_NET_BIND_SERVICE, which an unprivileged daemon lacks and a root test
        // run gives up here for this thread, ports below 1024 are refused.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface keeps the capability bits in two 32-bit words, one struct per
        // word.
        __user_cap_data_struct caps[2]{};
        QCOMPARE(::syscall(SYS_capget, &header, caps), 0L);
        // A copy of the unchanged sets, used to restore them afterwards.
        const auto saved = std::to_array(caps);
        // The word is CAP_NET_BIND_SERVICE / 32 and the bit is the remainder; CAP_NET_BIND_SERVICE
        // is 10, so bit 10 of caps[0] is cleared.
        caps[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
        // A pid of 0 in the header applies the change to the calling thread only.
        QCOMPARE(::syscall(SYS_capset, &header, caps), 0L);
        TIPCServer server;
        const bool listened = server.listen(QStringLiteral("1"));
        // The capability is restored before any check that could return early leaves the thread
        // without it.
        QCOMPARE(::syscall(SYS_capset, &header, saved.data()), 0L);
        // This happens, for example, when the system's lowest unprivileged port has been lowered.
        if (listened)
            QSKIP("this system lets everyone listen on low ports");
        QCOMPARE(server.listenError(), TIPCServer::ListenError::PermissionDenied);
        QCOMPARE(server.errorString(),
                 QStringLiteral("no permission to listen on port 1, ports below 1024 need root "
                                "or CAP_NET_BIND_SERVICE"));
    }

    void clientFilter_data()
    {
        // The setting is a comma-separated list of addresses or address/prefix ranges. An empty or
        // all-blank list accepts everyone, but a list whose entries all fail to parse accepts no
        // one.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("empty accepts all") << QString() << QStringLiteral("203.0.113.9") << true;
        QTest::newRow("blank entries only")
            << QStringLiteral(" , ") << QStringLiteral("203.0.113.9") << true;
        QTest::newRow("exact v4") << QStringLiteral("192.168.1.5") << QStringLiteral("192.168.1.5")
                                  << true;
        QTest::newRow("other v4") << QStringLiteral("192.168.1.5") << QStringLiteral("192.168.1.6")
                                  << false;
        QTest::newRow("v4 range") << QStringLiteral("10.0.0.0/8, 192.168.1.0/24")
                                  << QStringLiteral("192.168.1.77") << true;
        QTest::newRow("outside v4 range")
            << QStringLiteral("192.168.1.0/24") << QStringLiteral("192.168.2.1") << false;
        // IPv4-mapped IPv6 peers, as a dual-stack listener reports them, are matched as IPv4.
        QTest::newRow("mapped peer, v4 range")
            << QStringLiteral("192.168.1.0/24") << QStringLiteral("::ffff:192.168.1.9") << true;
        QTest::newRow("mapped peer, outside")
            << QStringLiteral("192.168.1.0/24") << QStringLiteral("::ffff:192.168.3.9") << false;
        QTest::newRow("mapped range, v4 peer")
            << QStringLiteral("::ffff:10.1.0.0/112") << QStringLiteral("10.1.200.3") << true;
        QTest::newRow("v6 range") << QStringLiteral("2001:db8::/32")
                                  << QStringLiteral("2001:db8:5::1") << true;
        QTest::newRow("outside v6 range")
            << QStringLiteral("2001:db8::/32") << QStringLiteral("2001:db9::1") << false;
        QTest::newRow("v6 loopback") << QStringLiteral("::1") << QStringLiteral("::1") << true;
        // An IPv4 loopback entry does not cover the IPv6 loopback peer.
        QTest::newRow("v4 entry, v6 peer")
            << QStringLiteral("127.0.0.1") << QStringLiteral("::1") << false;
        QTest::newRow("garbage kept closed")
            << QStringLiteral("localhost, 300.1.1.1") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("garbage next to a good entry")
            << QStringLiteral("nonsense, 127.0.0.0/8") << QStringLiteral("127.0.0.1") << true;
        // A prefix above 32 makes the IPv4 entry unusable, so the list has no valid entry and
        // refuses all.
        QTest::newRow("bad prefix")
            << QStringLiteral("10.0.0.0/33") << QStringLiteral("10.0.0.1") << false;
    }
    void clientFilter()
    {
        QFETCH(QString, setting);
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(TClientFilter(setting).allows(QHostAddress(address)), allowed);
    }

    void disallowedClientClosedBeforeGreeting()
    {
        TIPCServer server;
        QVERIFY(server.listen(0));
        // The filter is set after listen and applies to the connections that follow.
        server.setAllowedClients(QStringLiteral("10.0.0.0/8"));
        int connects = 0;
        connect(&server, &TIPCServer::clientConnected, this, [&](TTcpSrvClient*) { ++connects; });
        // A client retrying again and again: refused each time, logged once.
        for (int i = 0; i < 20; ++i) {
            QTcpSocket refused;
            refused.connectToHost(QHostAddress::LocalHost, server.serverPort());
            QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState,
                                      timeoutMs);
            // The client is closed before any greeting byte is sent.
            QCOMPARE(refused.readAll(), QByteArray());
        }
        QCOMPARE(connects, 0);
        QCOMPARE(server.clientCount(), 0);
        // Twenty refusals of one address give a single log line, because repeats within the repeat
        // time are only counted.
        QCOMPARE(logText().count(QStringLiteral("Refused a client outside AllowedClients: "
                                                "127.0.0.1\r\n")),
                 1);

        server.setAllowedClients(QStringLiteral("10.0.0.0/8, 127.0.0.1"));
        QVERIFY(greetedClient(server));
        QCOMPARE(connects, 1);
    }

    void refusalsAreLoggedSparingly()
    {
        using L = TRefusedClientLog;
        const QString prefix = QStringLiteral("Refused a client outside AllowedClients: ");
        L log;
        const QHostAddress desk(QStringLiteral("10.1.2.3"));
        // Times are in milliseconds; the first refusal of an address is logged at once.
        QCOMPARE(log.refused(desk, 0), QStringList{prefix + QStringLiteral("10.1.2.3")});
        // A desktop client retries once a minute: counted, not logged, for an hour.
        for (int minute = 1; minute < 60; ++minute)
            QVERIFY(log.refused(desk, minute * 60000).isEmpty());
        // -1 here means no scan window is open.
        QCOMPARE(log.windowEnd(), -1);
        // At RepeatMs the address is logged again, with the 59 refusals counted from minutes 1 to
        // 59.
        QCOMPARE(log.refused(desk, L::RepeatMs),
                 QStringList{prefix + QStringLiteral("10.1.2.3 (refused 59 more times since it "
                                                     "was last logged)")});
        // Over IPv4 to the dual-stack listener it is the same client.
        QVERIFY(log.refused(QHostAddress(QStringLiteral("::ffff:10.1.2.3")), L::RepeatMs + 1)
                    .isEmpty());

        // A scan of 5,000 addresses within a minute: a few lines, then one summary.
        const qint64 t = 10 * L::RepeatMs;
        int lines = 0;
        for (quint32 i = 0; i < 5000; ++i)
            lines += int(log.refused(QHostAddress(0xc0a80000u + i), t + i / 100).size());
        // Only LinesPerWindow of these are logged, and the rest are counted for a summary.
        QCOMPARE(lines, L::LinesPerWindow);
        // The window ends WindowMs after t, the time of the first refusal in it.
        QCOMPARE(log.windowEnd(), t + L::WindowMs);
        // The summary is not due before the window ends.
        QVERIFY(log.summary(t + L::WindowMs - 1).isEmpty());
        const QString summary = log.summary(t + L::WindowMs);
        // 4,990 is 5,000 minus the logged lines, so LinesPerWindow is 10 here.
        QVERIFY2(summary.startsWith(QStringLiteral("Refused 4990 more connections")),
                 qPrintable(summary));
        // Giving the summary closes the window.
        QCOMPARE(log.windowEnd(), -1);
        // With nothing counted since, there is no second summary.
        QVERIFY(log.summary(t + 2 * L::WindowMs).isEmpty());

        // Without a summary asked for, the next refusal after the window brings it along.
        const qint64 u = 20 * L::RepeatMs;
        // One refusal more than LinesPerWindow at time u, so exactly one is left for the summary.
        for (quint32 i = 0; i <= quint32(L::LinesPerWindow); ++i)
            log.refused(QHostAddress(0x0a000000u + i), u);
        const QStringList next =
            log.refused(QHostAddress(QStringLiteral("10.9.9.9")), u + L::WindowMs);
        // A refusal at the window's end returns the pending summary first, then its own line.
        QCOMPARE(next.size(), 2);
        // A count of 1 uses the singular "connection".
        QVERIFY(next[0].startsWith(QStringLiteral("Refused 1 more connection from")));
        QCOMPARE(next[1], prefix + QStringLiteral("10.9.9.9"));
    }

    void handlerErrorIsLoggedAndClosesOnlyThatClient()
    {
        // A copy: the table adds keys it misses to its file.
        QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"), LanguageTablePath());
        // The test loads the copied table.
        AppLanguage().LoadTable(LanguageTablePath());
        AppLanguage().SetCurrentLanguage(1);
        const QString prefix = LanguageText(QStringLiteral("msgClientExceptionOccured"));
        // A nonempty prefix keeps the log check below meaningful.
        QVERIFY(!prefix.isEmpty());
        ThrowingServer server;
        QVERIFY(server.listen(0));
        auto quiet = greetedClient(server);
        auto talker = greetedClient(server);
        QVERIFY(quiet && talker);
        // Any line makes the handler throw, for this client only.
        talker->write("anything\n");
        // Only the client that sent the line is closed; the quiet one stays.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(talker->state(), QAbstractSocket::UnconnectedState, timeoutMs);
        // The log holds the message prefix followed by the exception's type and text.
        QVERIFY2(logText().contains(prefix + QStringLiteral("std::runtime_error: boom")),
                 qPrintable(logText()));
        const QByteArray call = BuildCallLine(QStringLiteral("1"), QStringLiteral("A"));
        server.SendToAll(call);
        // The remaining client still receives calls after the exception.
        QCOMPARE(readBytes(*quiet, call.size()), call);
        QVERIFY(server.isListening());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestIpcServer)
#include "tst_ipcserver.moc"
