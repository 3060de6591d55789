/*
 * Serves caller-ID events to TCP clients on the loopback address, driven by text commands read
 * from stdin. onStdinReadable splits stdin into lines for runCommand, whose verbs update m_calls,
 * the calls in progress, and write the matching event in the chosen protocol to every client in
 * m_clients through sendLine and sendRaw. NCID clients get a startup banner and a logged call as
 * soon as they connect; Fritz!Box clients get nothing until the next event. quit stops new
 * clients, closes the others and emits quitRequested once the last one is gone, or after ten
 * seconds.
 */
#include "NetworkPeerSimulator.h"

#include "Unescape.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

/** The number a withheld caller is given on the command line, as for the modem. */
bool isWithheld(const QString& number)
{
    // In a Fritz!Box RING the caller field is left empty for this number; NCID sends it unchanged.
    return number == QLatin1String("P");
}

} // namespace

NetworkPeerSimulator::NetworkPeerSimulator(Protocol protocol, QObject* parent)
    : QObject(parent), m_protocol(protocol), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &NetworkPeerSimulator::onNewConnection);
    // Stdin is watched on the event loop, so commands are handled between socket events and the
    // process never blocks on input.
    m_stdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdinNotifier, &QSocketNotifier::activated, this,
            &NetworkPeerSimulator::onStdinReadable);
}

NetworkPeerSimulator::~NetworkPeerSimulator() = default;

QString NetworkPeerSimulator::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return QStringLiteral("cannot listen on port %1: %2")
            .arg(port)
            .arg(m_server->errorString());
    return QString();
}

QString NetworkPeerSimulator::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_protocol == Protocol::FritzBox ? QStringLiteral("fritzbox") : QStringLiteral("ncid"))
        .arg(m_server->serverPort());
}

void NetworkPeerSimulator::onNewConnection()
{
    // One newConnection signal can stand for several clients, so the queue is drained until it is
    // empty.
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        m_clients << client;
        std::fprintf(stderr, "ringtell-modem-sim: client %s:%u connected\n",
                     qPrintable(client->peerAddress().toString()), client->peerPort());
        // Clients have nothing to say to a call monitor; what they send is dropped.
        connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
        // While quitting, the last client to go ends the program at once instead of waiting for
        // the timer set in quit.
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            m_clients.removeAll(client);
            client->deleteLater();
            if (m_quitting && m_clients.isEmpty())
                Q_EMIT quitRequested();
        });
        if (m_protocol == Protocol::Ncid) {
            // The text an NCID client reads on connecting: greeting, API line, one logged call,
            // end of the log, end of startup.
            const QByteArray startup = "200 Server: ringtell-modem-sim NCID peer\r\n"
                                       "210 API: 1.0 Feature Set 1\r\n"
                                       "CIDLOG: *DATE*01012026*TIME*0900*LINE*POTS*NMBR*"
                                       "0309999999*MESG*NONE*NAME*FROM THE LOG*\r\n"
                                       "250 End of call log\r\n"
                                       "300 End of connection startup\r\n";
            client->write(startup);
        }
    }
}

void NetworkPeerSimulator::onStdinReadable()
{
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // End of input or a read error ends the program; the notifier is disabled first so a closed
    // stdin does not keep firing.
    if (n <= 0) {
        m_stdinNotifier->setEnabled(false);
        quit();
        return;
    }
    // A partial line stays buffered until its newline arrives: "call 12" and then "3\n" in two
    // reads run as "call 123".
    m_stdinLine.append(buf, int(n));
    qsizetype nl;
    while ((nl = m_stdinLine.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_stdinLine.left(nl)).trimmed();
        m_stdinLine.remove(0, nl + 1);
        if (!line.isEmpty() && !runCommand(line))
            std::fprintf(stderr, "ringtell-modem-sim: unknown command: %s\n", qPrintable(line));
    }
}

bool NetworkPeerSimulator::runCommand(const QString& line)
{
    // A client whose connect() has returned is in the kernel's queue already; taking it in
    // first means a command never misses a client that connected before it was given.
    m_server->waitForNewConnection(0);
    const QString verb = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    // Everything after the verb: "call 0301234 Jane Doe" gives "0301234 Jane Doe", whose first
    // word is the number and the rest the name.
    const QString args = line.mid(line.indexOf(verb) + verb.size()).trimmed();
    if (verb == QLatin1String("call")) {
        const QString number = args.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        if (number.isEmpty())
            return false;
        ring(number, args.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty));
        return true;
    }
    if (verb == QLatin1String("answer")) {
        answer(args);
        return true;
    }
    if (verb == QLatin1String("ring")) {
        ringAgain();
        return true;
    }
    if (verb == QLatin1String("hangup")) {
        hangUp(args);
        return true;
    }
    if (verb == QLatin1String("send")) {
        sendRaw(unescape(args.toUtf8()));
        return true;
    }
    if (verb == QLatin1String("noise")) {
        // The count is clamped to 0 through 1 MiB; an argument that is not a number writes
        // nothing.
        QByteArray bytes(qBound(0, args.toInt(), 1 << 20), Qt::Uninitialized);
        for (char& b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        sendRaw(bytes);
        return true;
    }
    if (verb == QLatin1String("quit")) {
        quit();
        return true;
    }
    return false;
}

void NetworkPeerSimulator::quit()
{
    // What the clients have not been sent yet goes out before the connections close; a
    // client that does not read is given up after a while.
    m_quitting = true;
    // Closing the server first keeps new clients from joining while the others are being closed.
    m_server->close();
    if (m_clients.isEmpty()) {
        Q_EMIT quitRequested();
        return;
    }
    for (QTcpSocket* client : std::as_const(m_clients))
        client->disconnectFromHost();
    // A client that never finishes disconnecting still cannot hold the program open for more than
    // ten seconds.
    QTimer::singleShot(10000, this, &NetworkPeerSimulator::quitRequested);
}

void NetworkPeerSimulator::sendLine(const QByteArray& line)
{
    // NCID lines end in CR LF, Fritz!Box lines in LF alone.
    sendRaw(line + (m_protocol == Protocol::Ncid ? "\r\n" : "\n"));
}

void NetworkPeerSimulator::sendRaw(const QByteArray& bytes)
{
    for (QTcpSocket* client : std::as_const(m_clients))
        client->write(bytes);
}

QByteArray NetworkPeerSimulator::ncidTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss")).toLatin1();
}

QByteArray NetworkPeerSimulator::fritzBoxPrefix() const
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yy hh:mm:ss")).toLatin1();
}

void NetworkPeerSimulator::ring(const QString& number, const QString& name)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (m_protocol == Protocol::Ncid) {
        // One telephone line: a caller while another rings is a new call on it.
        m_calls = {Call{0, number, false, 1}};
        const QByteArray time = now.toString(QStringLiteral("hh:mm:ss")).toLatin1();
        sendLine("CIDINFO: *LINE*POTS*RING*1*TIME*" + time + "*");
        sendLine("CID: *DATE*" + now.toString(QStringLiteral("MMddyyyy")).toLatin1() + "*TIME*" +
                 now.toString(QStringLiteral("hhmm")).toLatin1() + "*LINE*POTS*NMBR*" +
                 number.toUtf8() + "*MESG*NONE*NAME*" +
                 (name.isEmpty() ? QByteArray("NO NAME") : name.toUtf8()) + "*");
        return;
    }
    // The box numbers the connections in progress from 0; the box sends no names.
    int id = 0;
    while (std::any_of(m_calls.cbegin(), m_calls.cend(),
                       [id](const Call& call) { return call.id == id; }))
        ++id;
    m_calls << Call{id, number, false, 1};
    const QByteArray caller = isWithheld(number) ? QByteArray() : number.toUtf8();
    sendLine(fritzBoxPrefix() + ";RING;" + QByteArray::number(id) + ";" + caller + ";4711;SIP0;");
}

qsizetype NetworkPeerSimulator::callIndex(const QString& which) const
{
    if (m_calls.isEmpty())
        return -1;
    // An empty argument names the newest call; an argument that is not a number or matches no id
    // gives -1, so the command does nothing.
    if (which.isEmpty())
        return m_calls.size() - 1;
    bool ok = false;
    const int id = which.toInt(&ok);
    for (qsizetype i = 0; ok && i < m_calls.size(); ++i)
        if (m_calls[i].id == id)
            return i;
    return -1;
}

void NetworkPeerSimulator::answer(const QString& which)
{
    const qsizetype i = callIndex(which);
    if (i < 0)
        return;
    // Answering the same call again sends nothing.
    if (m_calls[i].answered)
        return;
    m_calls[i].answered = true;
    if (m_protocol == Protocol::FritzBox)
        sendLine(fritzBoxPrefix() + ";CONNECT;" + QByteArray::number(m_calls[i].id) + ";10;" +
                 m_calls[i].number.toUtf8() + ";");
    else
        sendLine("CIDINFO: *LINE*POTS*RING*0*TIME*" + ncidTime() + "*");
}

void NetworkPeerSimulator::ringAgain()
{
    // The box reports a call once, not each ring.
    if (m_protocol != Protocol::Ncid || m_calls.isEmpty() || m_calls.last().answered)
        return;
    Call& call = m_calls.last();
    ++call.rings;
    sendLine("CIDINFO: *LINE*POTS*RING*" + QByteArray::number(call.rings) + "*TIME*" + ncidTime() +
             "*");
}

void NetworkPeerSimulator::hangUp(const QString& which)
{
    // Without an id every call ends.
    QList<Call> ending;
    if (which.isEmpty()) {
        // Every call is reported in list order, oldest first; with an id that matches no call
        // nothing is sent.
        ending = m_calls;
        m_calls.clear();
    } else if (const qsizetype i = callIndex(which); i >= 0) {
        ending << m_calls.takeAt(i);
    }
    for (const Call& call : std::as_const(ending)) {
        if (m_protocol == Protocol::Ncid) {
            // -1: it stopped ringing unanswered; -2: hung up after an answer.
            sendLine(QByteArray("CIDINFO: *LINE*POTS*RING*") + (call.answered ? "-2" : "-1") +
                     "*TIME*" + ncidTime() + "*");
        } else {
            // The last field depends on whether the call was answered: 42 if so, 0 if not.
            sendLine(fritzBoxPrefix() + ";DISCONNECT;" + QByteArray::number(call.id) + ";" +
                     (call.answered ? "42" : "0") + ";");
        }
    }
}
