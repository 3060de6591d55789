#include "sharing/CallLine.h"
#include "sharing/NcidLine.h"
#include "sharing/TNcidServer.h"

#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int timeoutMs = 30000;
const QByteArray greeting = QByteArrayLiteral("200 Ringtell " RINGTELL_VERSION "\r\n"
                                              "251 Call log not sent\r\n"
                                              "300 End of connection startup\r\n");

/** A raw client socket connected to port, as an NCID client makes one; -1 on failure. */
int ncidClient(quint16 port, bool blocking, int receiveBuffer = 0)
{
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    call.line = line;
    call.time = QDateTime(QDate(2026, 12, 5), QTime(8, 7, 9));
    return call;
}

} // namespace

class TestNcidServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TLineServer::RaiseOpenFileLimit(); }

    void callOfServerLine_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("eventName");
        QTest::addColumn<bool>("withheld");
        QTest::newRow("10 digits lose the display dashes") << "555-123-4567"
                                                           << "DOE JOHN"
                                                           << "5551234567"
                                                           << "DOE JOHN" << false;
        QTest::newRow("other numbers stay as reported") << "+49-30-1234"
                                                        << ""
                                                        << "+49-30-1234"
                                                        << "" << false;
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
            << "DOE JOHN" << false << "/dev/ttyUSB0"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*/dev/ttyUSB0*NMBR*5551234567*MESG*"
                          "NONE*NAME*DOE JOHN*\r\n");
        QTest::newRow("unknown caller without name")
            << "0301234"
            << "" << false << "/dev/pts/3"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*/dev/pts/3*NMBR*0301234*MESG*NONE*"
                          "NAME*NO NAME*\r\n");
        QTest::newRow("withheld")
            << ""
            << "" << true << "/dev/pts/3"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*/dev/pts/3*NMBR*P*MESG*NONE*NAME*NO "
                          "NAME*\r\n");
        QTest::newRow("call from a call server has no line")
            << "123"
            << "X" << false << ""
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*-*NMBR*123*MESG*NONE*NAME*X*\r\n");
        QTest::newRow("stars and a forged line in the name")
            << "123"
            << "A*B\r\nCID: *X" << false << "L*1"
            << QByteArray("CID: *DATE*12052026*TIME*0807*LINE*L 1*NMBR*123*MESG*NONE*NAME*A B  "
                          "CID:  X*\r\n");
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

    void hangupLine()
    {
        const QDateTime t(QDate(2026, 12, 5), QTime(8, 7, 9));
        QCOMPARE(BuildNcidHangupLine(QStringLiteral("/dev/pts/3"), t),
                 QByteArray("CIDINFO: *LINE*/dev/pts/3*RING*-1*TIME*08:07:09*\r\n"));
        QCOMPARE(BuildNcidHangupLine(QString(), t),
                 QByteArray("CIDINFO: *LINE*-*RING*-1*TIME*08:07:09*\r\n"));
    }

    void thousandClientsAtOnce()
    {
        // The connections all arrive before one is accepted; each is greeted, each gets the
        // call and its end, byte for byte, and what they send changes nothing.
        TNcidServer server;
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        constexpr int crowd = 1000;
        std::vector<int> fds;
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
                                    QStringLiteral("/dev/pts/3"));
        server.sendCall(call);
        server.SendHangup(call.line, call.time);
        const QByteArray expected =
            BuildNcidCidLine(call) + BuildNcidHangupLine(call.line, call.time);
        for (const int fd : fds)
            QCOMPARE(readExactly(fd, expected.size()), expected);
        for (const int fd : fds) {
            char extra;
            QCOMPARE(::recv(fd, &extra, 1, MSG_DONTWAIT), ssize_t(-1));
            ::close(fd);
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 0, timeoutMs);
    }

    void clientThatNeverReadsIsCutOff()
    {
        TNcidServer server;
        server.setOutputCap(4096);
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        const int reader = ncidClient(server.serverPort(), false);
        const int stuck = ncidClient(server.serverPort(), true, 1);
        QVERIFY(reader >= 0 && stuck >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 2, timeoutMs);
        QCOMPARE(readExactly(reader, greeting.size()), greeting);

        const TCall call = makeCall(QStringLiteral("5551234567"), QStringLiteral("DOE JOHN"),
                                    QStringLiteral("/dev/pts/3"));
        const QByteArray line = BuildNcidCidLine(call);
        QByteArray received;
        int sent = 0;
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
        received += readExactly(reader, qsizetype(sent) * line.size() - received.size());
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
        QCOMPARE(readExactly(fd, 1), QByteArray()); // closed before any greeting
        QCOMPARE(server.clientCount(), 0);
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestNcidServer)
#include "tst_ncidserver.moc"
