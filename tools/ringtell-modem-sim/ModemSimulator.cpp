/*
 * Simulates a modem on a pseudo-terminal: a client program opens the slave side and talks AT
 * commands to it, while lines on standard input play the far end of the phone line. Bytes from the
 * client arrive in onMasterReadable, which either watches them for the online escape, lets the
 * first one break off a pending answer, or gathers a command line for runAt and runExtended. Those
 * commands set the shared mode flags (echo, verbose, quiet, class, caller ID mode) that every
 * reply reads. Standard-input commands such as call and ring drive a ring timer whose ticks send
 * RING and, when caller ID is on, a caller ID block in the format chosen in the options. All
 * output passes through send into a pending buffer that flushOutput drains as fast as the master
 * accepts it.
 */
#include "ModemSimulator.h"

#include "Unescape.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// "P" and "O" are the only one-letter numbers treated as markers rather than digits; the caller ID
// blocks below give them special fields in place of a number.
bool isMarker(const QString& number)
{
    return number == QLatin1String("P") || number == QLatin1String("O");
}

} // namespace

ModemSimulator::ModemSimulator(const Options& options, QObject* parent)
    : QObject(parent), m_options(options)
{
    // Each tick sends one more ring, and sendRing stops this timer itself once the rings left are
    // used up.
    connect(&m_ringTimer, &QTimer::timeout, this, &ModemSimulator::sendRing);
    m_carrierTimer.setSingleShot(true);
    m_escapeTimer.setSingleShot(true);
    // Fires one guard time after the third "+" if no byte came in between; only then does the line
    // leave data mode and answer OK.
    connect(&m_escapeTimer, &QTimer::timeout, this, [this] {
        m_online = false;
        m_escapePluses = 0;
        result(true);
    });
    connect(&m_carrierTimer, &QTimer::timeout, this, &ModemSimulator::endAnswer);
    // The log is opened for appending; when it cannot be opened a warning is printed and the
    // simulator simply runs without a log.
    if (!m_options.logPath.isEmpty()) {
        m_log = std::fopen(QFile::encodeName(m_options.logPath).constData(), "a");
        if (!m_log)
            std::fprintf(stderr, "ringtell-modem-sim: cannot write the log %s: %s\n",
                         qPrintable(m_options.logPath), strerror(errno));
    }
    // Standard input is watched from construction, so script commands are read even before openPty
    // has created the line.
    m_stdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdinNotifier, &QSocketNotifier::activated, this, &ModemSimulator::onStdinReadable);
}

ModemSimulator::~ModemSimulator()
{
    if (m_log)
        std::fclose(m_log);
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
}

QString ModemSimulator::openPty()
{
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt must both succeed before the slave can be opened; the returned text is
    // the error, and an empty string means success.
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return QStringLiteral("cannot create a pseudo-terminal: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    const char* name = ptsname(m_master);
    if (!name)
        return QStringLiteral("cannot name the pseudo-terminal");
    m_slavePath = QString::fromLocal8Bit(name);
    // Holding the slave open keeps the master readable between clients (otherwise it
    // reports EIO whenever no program has the line open), and raw mode keeps the line
    // discipline from echoing our own output back before a client sets its modes.
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slaveKeeper >= 0) {
        termios t{};
        if (tcgetattr(m_slaveKeeper, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(m_slaveKeeper, TCSANOW, &t);
        }
    }
    // Non-blocking reads and writes return at once instead of stalling the event loop when the
    // client is slow or absent.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_masterNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_masterNotifier, &QSocketNotifier::activated, this, &ModemSimulator::onMasterReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // Enabled only while bytes are pending; left on, it would fire continuously on a descriptor
    // that is almost always writable.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ModemSimulator::flushOutput);
    return QString();
}

void ModemSimulator::send(const QByteArray& bytes)
{
    // Output waits while the line is slow to read it, as on a real wire; only past a
    // bound (nobody reading at all) is it lost.
    constexpr qsizetype maxPending = 1 << 20;
    // A chunk that would push the buffer past 1 MiB (1 << 20 bytes) is dropped whole; part of a
    // chunk is never queued.
    if (m_pending.size() + bytes.size() > maxPending)
        return;
    m_pending += bytes;
    flushOutput();
}

void ModemSimulator::flushOutput()
{
    // Writes as much as the master takes; a short or failed write ends the loop and leaves the
    // rest for the next write notification.
    while (m_master >= 0 && !m_pending.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pending.constData(), size_t(m_pending.size()));
        if (n <= 0)
            break;
        // Exactly the n bytes that went out are removed from the front, so the order of output is
        // kept across partial writes.
        m_pending.remove(0, n);
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_pending.isEmpty());
}

void ModemSimulator::onMasterReadable()
{
    char buf[512];
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n <= 0)
        return;
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        // In data mode every byte is only checked for the escape sequence; it is neither echoed
        // nor collected as a command.
        if (m_online) {
            onlineInput(c);
            continue;
        }
        // Only the first byte ends the answer; later bytes of the same read find answering off and
        // are handled as command input.
        if (m_answering) {
            // The character that breaks off an answer is not part of a command.
            endAnswer();
            continue;
        }
        // Echo happens before a carriage return is acted on, so the echoed CR reaches the client
        // ahead of the result text.
        if (m_echo)
            send(QByteArray(1, c));
        if (c == '\r') {
            runAt(m_commandLine.trimmed());
            m_commandLine.clear();
        } else if (c != '\n' && m_commandLine.size() < 256) {
            // Line feeds are dropped and a line stops growing at 256 bytes; later characters are
            // lost, but the CR still runs what was kept.
            m_commandLine += c;
        }
    }
}

void ModemSimulator::reset()
{
    // Shared by ATZ and AT&F: stops both timers, leaves data mode, hangs up and restores echo on,
    // word results, results shown, class 0 and caller ID off.
    m_carrierTimer.stop();
    m_escapeTimer.stop();
    m_online = false;
    m_answering = false;
    setOffHook(false);
    m_fclass = 0;
    m_echo = true;
    m_verbose = true;
    m_quiet = false;
    m_cidMode = 0;
}

void ModemSimulator::result(bool ok)
{
    // Quiet mode hides every result; verbose sends words, otherwise a number, 0 for OK and 4 for
    // ERROR.
    if (m_quiet)
        return;
    if (m_verbose)
        send(ok ? "\r\nOK\r\n" : "\r\nERROR\r\n");
    else
        send(ok ? "0\r" : "4\r");
}

void ModemSimulator::log(const QByteArray& line)
{
    if (!m_log)
        return;
    std::fwrite(line.constData(), 1, size_t(line.size()), m_log);
    std::fputc('\n', m_log);
    std::fflush(m_log);
}

void ModemSimulator::setOffHook(bool offHook)
{
    // Only real changes are logged, so a second ATH0 on an idle line writes no log line.
    if (m_offHook == offHook)
        return;
    m_offHook = offHook;
    log(offHook ? "off hook" : "on hook");
}

void ModemSimulator::answer()
{
    // Off hook, the call that rang is taken: no more rings.
    m_ringTimer.stop();
    // Clearing the rings and the number also means a later tick of any timer sends nothing for
    // this call.
    m_ringsLeft = 0;
    m_callerNumber.clear();
    setOffHook(true);
    // Class 8 or the voiceAnswer option answers with VCON (1 in numeric mode) and leaves the modem
    // in command mode.
    if (m_fclass == 8 || m_options.voiceAnswer) {
        send(m_verbose ? QByteArray("\r\nVCON\r\n") : QByteArray("1\r"));
        return;
    }
    // With the carrier option the line is online at once; from here bytes are data until the
    // escape, and the guard clock starts now.
    if (m_options.carrier) {
        m_online = true;
        m_escapePluses = 0;
        m_sinceInput.start();
        send("\r\nCONNECT 9600\r\n");
        return;
    }
    // Without a carrier the answer waits carrierWaitMs, then endAnswer reports NO CARRIER; any
    // byte from the client ends the wait early.
    m_answering = true;
    m_carrierTimer.start(m_options.carrierWaitMs);
}

void ModemSimulator::onlineInput(char c)
{
    // The escape counts only with a second of silence before the first "+" and after
    // the third (the guard time, S12).
    constexpr int guardMs = 1000;
    // Example: a second of silence, then "+++" quickly: the third "+" starts the escape timer, and
    // any byte within the next second stops it and sets the count back to 0.
    const bool quietBefore = m_sinceInput.elapsed() >= guardMs;
    m_sinceInput.start();
    m_escapeTimer.stop();
    // A first "+" after less than a second of silence does not start a sequence, and a fourth "+"
    // falls through and resets the count.
    if (c == '+' && (m_escapePluses > 0 || quietBefore) && m_escapePluses < 3) {
        if (++m_escapePluses == 3)
            m_escapeTimer.start(guardMs);
        return;
    }
    m_escapePluses = 0;
}

void ModemSimulator::endAnswer()
{
    m_carrierTimer.stop();
    m_answering = false;
    // Runs both when the carrier wait times out and when a client byte breaks the answer off; NO
    // CARRIER is 3 in numeric mode.
    setOffHook(false);
    if (!m_quiet)
        send(m_verbose ? QByteArray("\r\nNO CARRIER\r\n") : QByteArray("3\r"));
}

void ModemSimulator::runAt(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    // Every non-empty line is logged, including those then refused for not beginning with AT.
    log("> " + line);
    // The prefix matches in any case, so "at" and "aT" are accepted; anything shorter than two
    // characters is an error.
    if (line.size() < 2 || line.left(2).toUpper() != "AT") {
        result(false);
        return;
    }
    const QByteArray cmd = line.mid(2);
    int i = 0;
    // Shares i with the loop: it consumes the digits after a letter and returns 0 when there are
    // none, so "E" alone acts as E0.
    const auto digits = [&]() {
        int v = 0;
        while (i < cmd.size() && std::isdigit(static_cast<unsigned char>(cmd[i])))
            v = v * 10 + (cmd[i++] - '0');
        return v;
    };
    while (i < cmd.size()) {
        const char c = char(std::toupper(static_cast<unsigned char>(cmd[i])));
        if (c == ' ') {
            ++i;
            continue;
        }
        // An extended command runs to the next ";" or the line's end and is upper-cased whole;
        // "AT+FCLASS=8;E0" runs +FCLASS=8, then E0.
        if (c == '+' || c == '#' || c == '%') {
            int end = cmd.indexOf(';', i);
            if (end < 0)
                end = int(cmd.size());
            if (!runExtended(cmd.mid(i, end - i).toUpper())) {
                result(false);
                return;
            }
            // With no ";" this lands past the end of cmd, which ends the loop.
            i = end + 1;
            continue;
        }
        ++i;
        // Commands before an unknown letter have already taken effect when the line answers ERROR.
        switch (c) {
        case 'E':
            m_echo = digits() != 0;
            break;
        case 'V':
            m_verbose = digits() != 0;
            break;
        case 'Q':
            m_quiet = digits() != 0;
            break;
        case 'Z':
            digits();
            reset();
            break;
        case 'I':
            digits();
            send("\r\nRingtell modem simulator\r\n");
            break;
        case 'A':
            // The rest of the line is not read: the modem is busy answering.
            answer();
            return;
        case 'H':
            // H and H0 hang up, H1 or any other non-zero number goes off hook.
            setOffHook(digits() != 0);
            break;
        case 'L':
        case 'M':
        case 'X':
            digits();
            break;
        // Only &F changes anything (back to defaults); other & letters and their numbers are
        // accepted and ignored.
        case '&': {
            const char sub =
                i < cmd.size() ? char(std::toupper(static_cast<unsigned char>(cmd[i++]))) : 0;
            digits();
            if (sub == 'F')
                reset();
            break;
        }
        // Register forms Sn, Sn=v and Sn? are parsed so the line stays in step, but nothing is
        // stored and a query sends no value.
        case 'S':
            digits();
            if (i < cmd.size() && (cmd[i] == '=' || cmd[i] == '?')) {
                ++i;
                digits();
            }
            break;
        default:
            result(false);
            return;
        }
    }
    // A single OK (or 0) answers the whole line, and only after every command in it ran.
    result(true);
}

bool ModemSimulator::runExtended(const QByteArray& command)
{
    // The name runs to the first "=" or "?", so "+CLIP=?" splits into "+CLIP" and "=?".
    int nameEnd = 0;
    while (nameEnd < command.size() && command[nameEnd] != '=' && command[nameEnd] != '?')
        ++nameEnd;
    const QByteArray name = command.left(nameEnd);
    const QByteArray rest = command.mid(nameEnd);
    // Any +FCLASS form is accepted; only "=" sets the class, and a value that is not a number sets
    // 0.
    if (name == "+FCLASS") {
        if (rest.startsWith('='))
            m_fclass = rest.mid(1).toInt();
        return true;
    }
    // Besides +FCLASS, only the caller ID command named in the options is known; any other
    // extended command gives ERROR.
    if (name != m_options.cidCommand)
        return false;
    // Range query: +CLIP answers in its own syntax, any other caller ID command with a bare (0-2).
    if (rest == "=?") {
        send(name == "+CLIP" ? "\r\n+CLIP: (0,1)\r\n" : "\r\n(0-2)\r\n");
        return true;
    }
    // Read query: with mode 1, +CLIP answers "+CLIP: 1,1" and any other command just "1".
    if (rest == "?") {
        send("\r\n" +
             (name == "+CLIP" ? "+CLIP: " + QByteArray::number(m_cidMode) + ",1"
                              : QByteArray::number(m_cidMode)) +
             "\r\n");
        return true;
    }
    if (!rest.startsWith('='))
        return false;
    bool ok = false;
    const int value = rest.mid(1).toInt(&ok);
    // +CLIP takes 0 or 1, other commands 0 to 2; "=abc" fails toInt and is refused like an
    // out-of-range value.
    if (!ok || value < 0 || value > (name == "+CLIP" ? 1 : 2))
        return false;
    m_cidMode = value;
    return true;
}

void ModemSimulator::onStdinReadable()
{
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // End of input or a read error stops watching standard input and asks the program to quit.
    if (n <= 0) {
        m_stdinNotifier->setEnabled(false);
        Q_EMIT quitRequested();
        return;
    }
    // Bytes are kept until a newline arrives, so a command split across two reads still runs
    // whole.
    m_stdinLine.append(buf, int(n));
    int nl;
    while ((nl = m_stdinLine.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_stdinLine.left(nl)).trimmed();
        m_stdinLine.remove(0, nl + 1);
        if (!line.isEmpty() && !runCommand(line))
            std::fprintf(stderr, "ringtell-modem-sim: unknown command: %s\n", qPrintable(line));
    }
}

bool ModemSimulator::runCommand(const QString& line)
{
    // For "call 5551234 Front Desk" the verb is "call", the number "5551234" and the name "Front
    // Desk"; leading blanks are skipped.
    const QString verb = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    const QString args = line.mid(line.indexOf(verb) + verb.size()).trimmed();
    if (verb == QLatin1String("call")) {
        m_callerNumber = args.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        m_callerName = args.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
        // A call with no number counts as an unknown command and is reported on stderr.
        if (m_callerNumber.isEmpty())
            return false;
        if (m_options.format == Format::Sdmf && !m_callerName.isEmpty())
            std::fprintf(stderr, "ringtell-modem-sim: SDMF carries no name; sending the "
                                 "number only\n");
        if (m_cidMode == 0)
            std::fprintf(stderr, "ringtell-modem-sim: caller ID is not switched on; "
                                 "ringing only\n");
        // The first ring goes out now and the timer sends the rest: with ringLimit 3, rings at
        // once and after one and two intervals, and the third tick stops the timer.
        m_ringsLeft = m_options.ringLimit;
        m_callerIdSent = false;
        sendRing();
        m_ringTimer.start(m_options.ringIntervalMs);
        return true;
    }
    // One bare ring with no caller ID; it also stops the rings of a running call.
    if (verb == QLatin1String("ring")) {
        m_callerNumber.clear();
        m_ringsLeft = 1;
        m_ringTimer.stop();
        sendRing();
        return true;
    }
    if (verb == QLatin1String("hangup")) {
        m_ringTimer.stop();
        m_ringsLeft = 0;
        m_callerNumber.clear();
        return true;
    }
    if (verb == QLatin1String("send")) {
        send(unescape(args.toUtf8()));
        return true;
    }
    if (verb == QLatin1String("noise")) {
        // The count is clamped to 0..1 MiB; text that is not a number gives 0 and sends nothing.
        QByteArray bytes(qBound(0, args.toInt(), 1 << 20), Qt::Uninitialized);
        for (char& b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        send(bytes);
        return true;
    }
    if (verb == QLatin1String("quit")) {
        Q_EMIT quitRequested();
        return true;
    }
    return false;
}

void ModemSimulator::sendRing()
{
    // Rings used up without an answer: the call ends and its number is forgotten.
    if (m_ringsLeft <= 0) {
        m_ringTimer.stop();
        m_callerNumber.clear();
        return;
    }
    --m_ringsLeft;
    if (!m_quiet)
        send(m_verbose ? QByteArray("\r\nRING\r\n") : QByteArray("2\r"));
    // Caller ID follows only the first ring, except in Clip format where it follows every ring; it
    // is still sent in quiet mode, but never for a bare ring or with caller ID off.
    if (!m_callerNumber.isEmpty() && m_cidMode > 0 &&
        (!m_callerIdSent || m_options.format == Format::Clip)) {
        sendCallerId();
        m_callerIdSent = true;
    }
}

QByteArray ModemSimulator::dataMessage(bool multipleData) const
{
    // Month, day, hour and minute as eight ASCII digits.
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("MMddHHmm")).toLatin1();
    const QByteArray number = m_callerNumber.toLatin1();
    QByteArray body;
    // Multiple-data layout: each field is a type byte, a length byte and its bytes; a marker gets
    // a one-byte field of another type in place of the number field.
    if (multipleData) {
        body += char(0x01) + QByteArray(1, char(stamp.size())) + stamp;
        if (isMarker(m_callerNumber))
            body += QByteArray("\x04\x01", 2) + number;
        else
            body += char(0x02) + QByteArray(1, char(number.size())) + number;
        // The name is cut to 255 bytes, the most a length byte holds; with no name, a marker is
        // repeated in a further one-byte field.
        const QByteArray name = nameBytes().left(255);
        if (!name.isEmpty())
            body += char(0x07) + QByteArray(1, char(name.size())) + name;
        else if (isMarker(m_callerNumber))
            body += QByteArray("\x08\x01", 2) + number;
    } else {
        // Single-data layout: the stamp directly followed by the number, with no field headers.
        body = stamp + number;
    }
    // The body is cut to 255 bytes so its size fits the one length byte after the type byte.
    body = body.left(255);
    QByteArray msg;
    msg += char(multipleData ? 0x80 : 0x04);
    msg += char(body.size());
    msg += body;
    // The last byte makes all bytes of the message sum to 0 modulo 256: bytes summing to 0x1A3
    // give low byte 0xA3 and checksum 0x5D.
    unsigned sum = 0;
    for (const char c : msg)
        sum += static_cast<unsigned char>(c);
    msg += char((0x100 - (sum & 0xff)) & 0xff);
    return msg;
}

QByteArray ModemSimulator::nameBytes() const
{
    // The latin1Names option decides whether names go out as Latin-1 or as UTF-8 bytes.
    return m_options.latin1Names ? m_callerName.toLatin1() : m_callerName.toUtf8();
}

void ModemSimulator::sendCallerId()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray number = m_callerNumber.toUtf8();
    const QByteArray name = nameBytes();
    switch (m_options.format) {
    // Text block: DATE as MMdd, TIME as HHmm, NMBR, then NAME when a name is set or the marker
    // itself otherwise, closed by an empty line.
    case Format::Formatted: {
        QByteArray block = "\r\nDATE = " + now.toString(QStringLiteral("MMdd")).toLatin1() +
                           "\r\nTIME = " + now.toString(QStringLiteral("HHmm")).toLatin1() +
                           "\r\nNMBR = " + number + "\r\n";
        if (!name.isEmpty())
            block += "NAME = " + name + "\r\n";
        else if (isMarker(m_callerNumber))
            block += "NAME = " + number + "\r\n";
        send(block + "\r\n");
        break;
    }
    case Format::Mdmf:
    case Format::Sdmf:
        // Data messages go out as upper-case hex text, two characters per byte, between line
        // breaks.
        send("\r\n" + dataMessage(m_options.format == Format::Mdmf).toHex().toUpper() + "\r\n");
        break;
    case Format::Clip: {
        QByteArray line;
        // Markers send an empty number with 128 and end in 1 for P or 2 for O; any other number
        // gets 145 when it starts with "+", else 129, and ends in 0.
        if (m_callerNumber == QLatin1String("P"))
            line = "+CLIP: \"\",128,\"\",,\"" + name + "\",1";
        else if (m_callerNumber == QLatin1String("O"))
            line = "+CLIP: \"\",128,\"\",,\"" + name + "\",2";
        else
            line = "+CLIP: \"" + number + "\"," + (number.startsWith('+') ? "145" : "129") +
                   ",\"\",,\"" + name + "\",0";
        send("\r\n" + line + "\r\n");
        break;
    }
    }
}
