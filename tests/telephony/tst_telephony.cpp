/*
 * Tests the caller-ID parser on single modem lines and on streamed chunks, then the modem line
 * control against a simulator run as a child process. parseLine turns one line into an optional
 * Report; feed cuts arbitrary chunks into lines and bounds their length. Each TamTapiPro test
 * starts a Simulator, whose first output line is its device path, sets that path as the line name,
 * opens the line, drives calls by writing commands to the simulator, and checks OnCallerID,
 * OnCallState, lineFault and lineRestored through QSignalSpy or lambdas. The helpers in the
 * anonymous namespace collect caller events and build checksummed binary caller-ID messages.
 */
#include "settings/Settings.h"
#include "telephony/CallerIdParser.h"
#include "telephony/TamTapiPro.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using Report = CallerIdParser::Report;
Q_DECLARE_METATYPE(CallerIdParser::Report)

namespace {

/** The modem simulator as a child process; always killed and reaped. */
class Simulator
{
public:
    // The ring interval of 100 ms is put before the test's own arguments. If the process does not
    // start within 10 s, the path stays empty, which the tests check. Otherwise it waits until a
    // whole line has arrived, since waitForReadyRead can return with only part of it, and takes
    // that first line as the device path.
    explicit Simulator(const QStringList& args)
    {
        m_process.setProgram(QStringLiteral(RINGTELL_BIN_DIR "/ringtell-modem-sim"));
        m_process.setArguments(
            QStringList{QStringLiteral("--ring-interval"), QStringLiteral("100")} + args);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        m_path = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // Killing in the destructor keeps a failed QVERIFY, which returns early, from leaving a
    // simulator running.
    ~Simulator() { kill(); }
    // Only a running process is killed, and it is reaped by waiting up to 10 s; this lets kill()
    // be called on purpose and again from the destructor.
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // Sends one newline-ended command and waits until it is written, so the simulator has it
    // before the test starts waiting on signals.
    void command(const QString& line)
    {
        m_process.write((line + QLatin1Char('\n')).toUtf8());
        m_process.waitForBytesWritten(10000);
    }
    QString path() const { return m_path; }

private:
    QProcess m_process;
    QString m_path;
};

// One OnCallerID emission: number, name and the flags bit set.
struct Event
{
    QString number;
    QString name;
    int flags = 0;
};

// The signal arguments arrive in the order number, name, flags.
QList<Event> callerEvents(const QSignalSpy& spy)
{
    QList<Event> events;
    for (const QList<QVariant>& args : spy)
        events << Event{args[0].toString(), args[1].toString(), args[2].toInt()};
    return events;
}

// ORs the flags of all events, so a number-only event with 8 and a name-only event with 4 compare
// equal to one event with 12.
int flagsOf(const QList<Event>& events)
{
    int flags = 0;
    for (const Event& e : events)
        flags |= e.flags;
    return flags;
}

// Concatenates one field, chosen by member pointer, over all events; a number event with an empty
// name and a name event with an empty number join into the whole number and name.
QString joined(const QList<Event>& events, QString Event::*field)
{
    QString text;
    for (const Event& e : events)
        text += e.*field;
    return text;
}

// Appends the byte that makes all bytes sum to 0 modulo 256: bytes summing to 0x1F3 have low byte
// 0xF3, so 0x0D is appended and the total becomes 0x200.
QByteArray withChecksum(QByteArray msg)
{
    unsigned sum = 0;
    for (const char c : msg)
        sum += static_cast<unsigned char>(c);
    msg += char((0x100 - (sum & 0xff)) & 0xff);
    return msg;
}

// A message is the byte 0x80, one byte giving the length of the parameters, the parameters, then
// the checksum.
QByteArray mdmf(const QByteArray& params)
{
    return withChecksum(QByteArray(1, char(0x80)) + char(params.size()) + params);
}

// A parameter is one type byte, one length byte, then the value.
QByteArray param(int type, const QByteArray& value)
{
    return QByteArray(1, char(type)) + char(value.size()) + value;
}

} // namespace

class TestTelephony : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseLine_data();
    void parseLine();
    void wholeCaller_data();
    void wholeCaller();
    void feedSplitsAndBoundsLines();
    void feedSurvivesRandomBytes();

    void callerIdFormats_data();
    void callerIdFormats();
    void withheldAndOutOfArea_data();
    void withheldAndOutOfArea();
    void namesAsSent_data();
    void namesAsSent();
    void callBackIsNewCall_data();
    void callBackIsNewCall();
    void noCarrierEndsCall();
    void noiseOnTheLineIsIgnored();
    void openFailures_data();
    void openFailures();
    void deviceGoneAndBack();
    void rejectedCallIsHungUp_data();
    void rejectedCallIsHungUp();
    void lineListAndCapability();
};

// In these rows a number alone reports flags 8, a name alone 4, both 12, and a withheld caller 1;
// kind is stored as int so the enum needs no metatype.
void TestTelephony::parseLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    const int cid = Report::CallerId;
    const auto s = [](const char* t) {
        return QString::fromUtf8(t);
    };

    QTest::newRow("ok") << QByteArray("OK") << true << int(Report::Ok) << QString() << QString()
                        << 0;
    QTest::newRow("error") << QByteArray("ERROR") << true << int(Report::Error) << QString()
                           << QString() << 0;
    QTest::newRow("ring") << QByteArray(" RING ") << true << int(Report::Ring) << QString()
                          << QString() << 0;
    QTest::newRow("gsm ring") << QByteArray("+CRING: VOICE") << true << int(Report::Ring)
                              << QString() << QString() << 0;
    QTest::newRow("no carrier") << QByteArray("NO CARRIER") << true << int(Report::NoCarrier)
                                << QString() << QString() << 0;
    QTest::newRow("connect") << QByteArray("CONNECT 9600") << true << int(Report::Connect)
                             << QString() << QString() << 0;
    // VCON is reported as Ok, while CONNECTED in the next row is no report at all, although it
    // begins with CONNECT.
    QTest::newRow("voice connect")
        << QByteArray("VCON") << true << int(Report::Ok) << QString() << QString() << 0;
    QTest::newRow("connected text")
        << QByteArray("CONNECTED") << false << 0 << QString() << QString() << 0;

    QTest::newRow("nmbr") << QByteArray("NMBR = 5551234567") << true << cid << s("5551234567")
                          << QString() << 8;
    QTest::newRow("nmbr no spaces")
        << QByteArray("NMBR=5551234567") << true << cid << s("5551234567") << QString() << 8;
    QTest::newRow("nbr") << QByteArray("NBR = 0301234") << true << cid << s("0301234") << QString()
                         << 8;
    QTest::newRow("ddn_nmbr") << QByteArray("DDN_NMBR= 5550001") << true << cid << s("5550001")
                              << QString() << 8;
    QTest::newRow("name") << QByteArray("NAME = DOE JOHN") << true << cid << QString()
                          << s("DOE JOHN") << 4;
    // P, PRIVATE, A and anonymous all mark a withheld number: flag 1 and no number.
    QTest::newRow("nmbr P") << QByteArray("NMBR = P") << true << cid << QString() << QString() << 1;
    QTest::newRow("nmbr PRIVATE") << QByteArray("NMBR = PRIVATE") << true << cid << QString()
                                  << QString() << 1;
    QTest::newRow("nmbr A") << QByteArray("NMBR = A") << true << cid << QString() << QString() << 1;
    QTest::newRow("nmbr anonymous")
        << QByteArray("NMBR=anonymous") << true << cid << QString() << QString() << 1;
    // O is reported but gives neither a number nor a flag.
    QTest::newRow("nmbr out of area")
        << QByteArray("NMBR = O") << true << cid << QString() << QString() << 0;
    // A withheld name alone produces no report, and a DATE line is ignored.
    QTest::newRow("name withheld says nothing")
        << QByteArray("NAME = P") << false << 0 << QString() << QString() << 0;
    QTest::newRow("date") << QByteArray("DATE = 0321") << false << 0 << QString() << QString() << 0;
    // Control bytes are dropped but the space after them stays, giving "DOE JOHN".
    QTest::newRow("control chars dropped")
        << QByteArray("NAME = DOE\x01\x7f JOHN") << true << cid << QString() << s("DOE JOHN") << 4;
    QTest::newRow("name latin-1") << QByteArray("NAME = M\xfcLLER") << true << cid << QString()
                                  << s("M\u00fcLLER") << 4;
    QTest::newRow("name utf-8") << QByteArray("NAME = M\xc3\xbcLLER") << true << cid << QString()
                                << s("M\u00fcLLER") << 4;
    // The final 0xC9 could start a UTF-8 sequence but has nothing following it, so the name is
    // read as Latin-1.
    QTest::newRow("latin-1 name ending in a utf-8 lead byte")
        << QByteArray("NAME = JOS\xc9") << true << cid << QString() << s("JOS\u00c9") << 4;
    // After Latin-1 decoding, 0x9B and 0x85 fall in the C1 control range and are dropped, while
    // 0xE9 becomes é.
    QTest::newRow("latin-1 c1 controls dropped")
        << QByteArray("NAME = \x9b"
                      "31mA\x85\xe9")
        << true << cid << QString() << s("31mA\u00e9") << 4;
    // A formatted MESG line carries binary parameters as hex.
    QTest::newRow("mesg number withheld")
        << ("MESG = " + param(0x04, "P").toHex()) << true << cid << QString() << QString() << 1;

    // One message holding three parameters, used by the next four rows as upper-case hex, spaced
    // lower-case hex, with a bit flipped, and cut short.
    const QByteArray full =
        mdmf(param(0x01, "03211405") + param(0x02, "5551234567") + param(0x07, "DOE JOHN"));
    QTest::newRow("mdmf") << full.toHex().toUpper() << true << cid << s("5551234567")
                          << s("DOE JOHN") << 12;
    QTest::newRow("mdmf lower case spaced")
        << full.toHex(' ') << true << cid << s("5551234567") << s("DOE JOHN") << 12;
    QByteArray bad = full;
    // Byte 5 lies inside the first parameter's value; flipping its lowest bit changes the byte sum
    // by one, so the checksum fails.
    bad[5] = char(bad[5] ^ 1);
    QTest::newRow("mdmf bad checksum") << bad.toHex() << false << 0 << QString() << QString() << 0;
    // Cutting off the last 3 bytes also removes the checksum, so the message is refused.
    QTest::newRow("mdmf truncated")
        << full.left(full.size() - 3).toHex() << false << 0 << QString() << QString() << 0;
    QByteArray overrun = mdmf(param(0x02, "555"));
    // Index 3 is the first parameter's length byte, after 0x80, the message length and the type
    // byte.
    overrun[3] = char(40); // parameter claims more bytes than the message holds
    // The old checksum is dropped and a new one appended, so only the overlong parameter length
    // can make the message fail.
    overrun = withChecksum(overrun.chopped(1));
    QTest::newRow("mdmf parameter overrun")
        << overrun.toHex() << false << 0 << QString() << QString() << 0;
    QTest::newRow("mdmf private")
        << mdmf(param(0x01, "03211405") + param(0x04, "P") + param(0x08, "P")).toHex() << true
        << cid << QString() << QString() << 1;
    QTest::newRow("mdmf latin-1 name")
        << mdmf(param(0x02, "555") + param(0x07, "M\xfcLLER")).toHex() << true << cid << s("555")
        << s("M\u00fcLLER") << 12;
    QTest::newRow("mdmf utf-8 name")
        << mdmf(param(0x02, "555") + param(0x07, "M\xc3\xbcLLER")).toHex() << true << cid
        << s("555") << s("M\u00fcLLER") << 12;
    QTest::newRow("mdmf dialable number")
        << mdmf(param(0x03, "5550002")).toHex() << true << cid << s("5550002") << QString() << 8;
    // The second byte is the payload length: 0x12 is 18, the 8 bytes of the first field plus the
    // 10 of the number; in the next message 0x09 is 8 plus 1.
    const QByteArray sdmf = withChecksum(QByteArray("\x04\x12", 2) + "03211405" + "5551234567");
    QTest::newRow("sdmf") << sdmf.toHex() << true << cid << s("5551234567") << QString() << 8;
    const QByteArray sdmfP = withChecksum(QByteArray("\x04\x09", 2) + "03211405" + "P");
    QTest::newRow("sdmf private") << sdmfP.toHex() << true << cid << QString() << QString() << 1;
    // Valid hex whose bytes are no message is not reported.
    QTest::newRow("hex that is no message")
        << QByteArray("DEADBEEF") << false << 0 << QString() << QString() << 0;

    // The number is the first field and the name the fifth; a trailing validity of 1 marks a
    // withheld caller, 2 an unavailable one with flag 0.
    QTest::newRow("clip") << QByteArray("+CLIP: \"+4930123\",145,\"\",,\"DOE JOHN\",0") << true
                          << cid << s("+4930123") << s("DOE JOHN") << 12;
    QTest::newRow("clip short") << QByteArray("+CLIP: \"5551234\",129") << true << cid
                                << s("5551234") << QString() << 8;
    QTest::newRow("clip withheld")
        << QByteArray("+CLIP: \"\",128,\"\",,\"\",1") << true << cid << QString() << QString() << 1;
    QTest::newRow("clip unavailable")
        << QByteArray("+CLIP: \"\",128,\"\",,\"\",2") << true << cid << QString() << QString() << 0;
    QTest::newRow("clip comma in name") << QByteArray("+CLIP: \"555\",129,,,\"DOE, JOHN\",0")
                                        << true << cid << s("555") << s("DOE, JOHN") << 12;
    QTest::newRow("clip latin-1 name") << QByteArray("+CLIP: \"555\",129,,,\"M\xfcLLER\",0") << true
                                       << cid << s("555") << s("M\u00fcLLER") << 12;
    // A quote inside the name is kept; the rows show the name runs to the last quote before the
    // final comma and validity, so "A\",B" survives.
    QTest::newRow("clip quote in name") << QByteArray("+CLIP: \"555\",129,,,\"A;B\"$(id)\",0")
                                        << true << cid << s("555") << s("A;B\"$(id)") << 12;
    QTest::newRow("clip quote and comma in name")
        << QByteArray("+CLIP: \"555\",129,\"\",0,\"A\",B\" ,0") << true << cid << s("555")
        << s("A\",B") << 12;
    // The number is withheld but the name is still given: flags 1 and 4 make 5.
    QTest::newRow("clip quote in name, withheld") << QByteArray("+CLIP: \"\",128,\"\",,\"X\"Y\",1")
                                                  << true << cid << QString() << s("X\"Y") << 5;
    // Without a validity field after the name, the ",1" belongs to the quoted name.
    QTest::newRow("clip name without validity") << QByteArray("+CLIP: \"555\",129,,,\"DOE,1\"")
                                                << true << cid << s("555") << s("DOE,1") << 12;
    QTest::newRow("clip unterminated name") << QByteArray("+CLIP: \"555\",129,,,\"DOE , 1") << true
                                            << cid << QString() << s("DOE") << 5;
    // Unquoted fields are read with the spaces around them trimmed.
    QTest::newRow("clip unquoted name") << QByteArray("+CLIP: 555 , 129 , , , DOE JOHN , 0") << true
                                        << cid << s("555") << s("DOE JOHN") << 12;
    // An empty name field reports the number alone, with flag 8.
    QTest::newRow("clip empty name")
        << QByteArray("+CLIP: \"555\",129,,,,0") << true << cid << s("555") << QString() << 8;

    QTest::newRow("echo of a command")
        << QByteArray("AT+VCID=1") << false << 0 << QString() << QString() << 0;
    QTest::newRow("garbage") << QByteArray("\x01\xff\xfe=\x80") << false << 0 << QString()
                             << QString() << 0;
    QTest::newRow("numeric result code")
        << QByteArray("0") << false << 0 << QString() << QString() << 0;
}

// QTEST compares against the named column of the current row; rows that expect no report stop
// after the has_value check.
void TestTelephony::parseLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, reported);
    const std::optional<Report> r = CallerIdParser::parseLine(line);
    QCOMPARE(r.has_value(), reported);
    if (!r)
        return;
    QTEST(int(r->kind), "kind");
    QTEST(r->number, "number");
    QTEST(r->name, "name");
    QTEST(r->flags, "flags");
}

void TestTelephony::wholeCaller_data()
{
    // Whether a report is all the modem tells of its caller, so that nothing is waited for.
    QTest::addColumn<QByteArray>("line");
    // Formatted lines carry one field each and are never complete; a binary message is complete
    // even with only a number; a CLIP line is complete only when it has a name field, even an
    // empty one.
    QTest::addColumn<bool>("complete");
    QTest::newRow("formatted number") << QByteArray("NMBR = 5551234567") << false;
    QTest::newRow("formatted name") << QByteArray("NAME = DOE JOHN") << false;
    QTest::newRow("formatted hex parameters") << ("MESG = " + param(0x04, "P").toHex()) << false;
    QTest::newRow("mdmf") << mdmf(param(0x02, "555") + param(0x07, "DOE")).toHex() << true;
    QTest::newRow("mdmf number only") << mdmf(param(0x02, "555")).toHex() << true;
    QTest::newRow("sdmf") << withChecksum(QByteArray("\x04\x0b", 2) + "03211405" + "555").toHex()
                          << true;
    QTest::newRow("clip with name") << QByteArray("+CLIP: \"555\",129,,,\"DOE\",0") << true;
    QTest::newRow("clip with empty name") << QByteArray("+CLIP: \"555\",129,,,,0") << true;
    QTest::newRow("clip without name field") << QByteArray("+CLIP: \"555\",129") << false;
    QTest::newRow("clip subaddress, no name field")
        << QByteArray("+CLIP: \"555\",129,\"\",0") << false;
}

// Every row must parse as caller ID, so only complete is in question.
void TestTelephony::wholeCaller()
{
    QFETCH(QByteArray, line);
    const std::optional<Report> r = CallerIdParser::parseLine(line);
    QVERIFY(r);
    QCOMPARE(r->kind, Report::CallerId);
    QTEST(r->complete, "complete");
}

void TestTelephony::feedSplitsAndBoundsLines()
{
    CallerIdParser parser;
    // "NMBR = 55" has no line end yet and is held back.
    QVERIFY(parser.feed("\r\nNMBR = 55").isEmpty());
    // The held "55" gets its "5" and gives "555". The empty line between yields nothing, a bare LF
    // ends "NAME = X", and "RI" is held back.
    QList<Report> r = parser.feed("5\r\n\r\nNAME = X\nRI");
    QCOMPARE(r.size(), 2);
    QCOMPARE(r[0].number, QStringLiteral("555"));
    QCOMPARE(r[1].name, QStringLiteral("X"));
    // A bare CR ends the held "RING".
    QCOMPARE(parser.feed("NG\r").value(0).kind, Report::Ring);

    // An overlong line is dropped whole, even when its tail looks like a report.
    r = parser.feed(QByteArray(CallerIdParser::MaxLineLength + 10, 'x') +
                    "NMBR = 1\r\nNMBR = 2\r\n");
    // "NMBR = 1" is the tail of the overlong line and is dropped with it, so only "NMBR = 2" is
    // reported.
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].number, QStringLiteral("2"));
    // A run of exactly MaxLineLength bytes gives no report, and the RING that follows it is still
    // reported.
    r = parser.feed(QByteArray(CallerIdParser::MaxLineLength, 'y'));
    QVERIFY(r.isEmpty());
    r = parser.feed("\r\nRING\r\n");
    QCOMPARE(r.size(), 1);
}

void TestTelephony::feedSurvivesRandomBytes()
{
    CallerIdParser parser;
    // A fixed seed makes the random bytes the same on every run: 200 chunks of up to 4095 bytes.
    QRandomGenerator rng(1234);
    for (int round = 0; round < 200; ++round) {
        QByteArray chunk(int(rng.bounded(4096)), Qt::Uninitialized);
        for (char& c : chunk)
            c = char(rng.bounded(256));
        parser.feed(chunk);
    }
    const QList<Report> r = parser.feed("\r\nNMBR = 5551234567\r\n");
    // value() on an empty list returns a default Report, so a missing report fails the comparison
    // instead of indexing out of range.
    QCOMPARE(r.value(r.size() - 1).number, QStringLiteral("5551234567"));
}

// The rows tie the capability to the caller-ID command: vcid 1, cid 2, ccid 3, clip 4.
void TestTelephony::callerIdFormats_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("nameCarried");
    QTest::addColumn<int>("capability");
    const auto args = [](const char* format, const char* command) {
        return QStringList{QStringLiteral("--format"), QString::fromLatin1(format),
                           QStringLiteral("--cid-command"), QString::fromLatin1(command)};
    };
    QTest::newRow("formatted +VCID") << args("formatted", "vcid") << true << 1;
    QTest::newRow("formatted #CID") << args("formatted", "cid") << true << 2;
    QTest::newRow("formatted %CCID") << args("formatted", "ccid") << true << 3;
    QTest::newRow("mdmf") << args("mdmf", "vcid") << true << 1;
    QTest::newRow("sdmf has no name") << args("sdmf", "vcid") << false << 1;
    QTest::newRow("clip") << args("clip", "clip") << true << 4;
}

void TestTelephony::callerIdFormats()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, nameCarried);
    QFETCH(int, capability);
    // With 4 rings 100 ms apart and a 400 ms ring timeout, the call ends on its own shortly after
    // the last ring.
    Simulator sim(simArgs + QStringList{QStringLiteral("--rings"), QStringLiteral("4")});
    QVERIFY(!sim.path().isEmpty());

    TamTapiPro tapi;
    tapi.setRingTimeout(400);
    tapi.setLineName(sim.path());
    // The capability is probed once before the line opens and must already match, then again once
    // it is open.
    QTEST(tapi.LineCapability(), "capability");
    tapi.setLineOpen(true);
    QVERIFY(tapi.LineOpen());
    QCOMPARE(tapi.LineCapability(), capability);

    QSignalSpy callerSpy(&tapi, &TamTapiPro::OnCallerID);
    QSignalSpy stateSpy(&tapi, &TamTapiPro::OnCallState);
    sim.command(QStringLiteral("call 5551234567 DOE JOHN"));
    // 12 when the format carries the name, 8 for the number only.
    const int wanted = nameCarried ? 12 : 8;
    QTRY_COMPARE_WITH_TIMEOUT(flagsOf(callerEvents(callerSpy)), wanted, 10000);
    // The call ends when the rings stop; only then is the event list complete.
    QTRY_COMPARE_WITH_TIMEOUT(stateSpy.size(), 2, 10000);
    QCOMPARE(stateSpy[0][0].toString(), QStringLiteral("OFFERING"));
    QCOMPARE(stateSpy[1][0].toString(), QStringLiteral("IDLE"));

    const QList<Event> events = callerEvents(callerSpy);
    QCOMPARE(flagsOf(events), wanted);
    QCOMPARE(joined(events, &Event::number), QStringLiteral("5551234567"));
    QCOMPARE(joined(events, &Event::name), nameCarried ? QStringLiteral("DOE JOHN") : QString());
    // GSM modems repeat the caller with every ring; the call is still reported once.
    QVERIFY(events.size() <= 2);

    tapi.setLineOpen(false);
    QVERIFY(!tapi.LineOpen());
}

void TestTelephony::withheldAndOutOfArea_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("flags");
    for (const char* format : {"formatted", "mdmf", "sdmf", "clip"}) {
        const QString f = QString::fromLatin1(format);
        // Each format is tried with P, which must give flag 1, and O, which must give 0; both must
        // give no number.
        QTest::newRow(qPrintable(f + QStringLiteral(" withheld"))) << f << QStringLiteral("P") << 1;
        QTest::newRow(qPrintable(f + QStringLiteral(" out of area")))
            << f << QStringLiteral("O") << 0;
    }
}

void TestTelephony::withheldAndOutOfArea()
{
    QFETCH(QString, format);
    QFETCH(QString, number);
    QFETCH(int, flags);
    Simulator sim({QStringLiteral("--format"), format});
    TamTapiPro tapi;
    tapi.setLineName(sim.path());
    tapi.setLineOpen(true);
    QSignalSpy callerSpy(&tapi, &TamTapiPro::OnCallerID);
    sim.command(QStringLiteral("call ") + number);
    QTRY_VERIFY_WITH_TIMEOUT(!callerSpy.isEmpty(), 10000);
    // Only the first event is checked; it must already carry the flag and no number.
    const Event e = callerEvents(callerSpy).first();
    QCOMPARE(e.flags, flags);
    QCOMPARE(e.number, QString());
}

void TestTelephony::namesAsSent_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("name");
    // Non-ASCII letters sent in Latin-1 must come back as the same characters in every format.
    const QString latin1Name = QStringLiteral("M\u00fcLLER \u00c9MILE");
    QTest::newRow("formatted latin-1")
        << QStringLiteral("formatted") << QStringLiteral("latin1") << latin1Name;
    QTest::newRow("mdmf latin-1") << QStringLiteral("mdmf") << QStringLiteral("latin1")
                                  << latin1Name;
    QTest::newRow("clip latin-1") << QStringLiteral("clip") << QStringLiteral("latin1")
                                  << latin1Name;
    // Over CLIP, a quote, semicolon and $(...) must come through as plain text.
    QTest::newRow("clip quote in name")
        << QStringLiteral("clip") << QStringLiteral("utf8") << QStringLiteral("A;B\"$(id)");
}

void TestTelephony::namesAsSent()
{
    QFETCH(QString, format);
    QFETCH(QString, charset);
    QFETCH(QString, name);
    Simulator sim({QStringLiteral("--format"), format, QStringLiteral("--charset"), charset});
    QVERIFY(!sim.path().isEmpty());
    TamTapiPro tapi;
    tapi.setLineName(sim.path());
    tapi.setLineOpen(true);
    QSignalSpy callerSpy(&tapi, &TamTapiPro::OnCallerID);
    sim.command(QStringLiteral("call 5550123 ") + name);
    // Waits until both the number bit 8 and the name bit 4 have arrived.
    QTRY_COMPARE_WITH_TIMEOUT(flagsOf(callerEvents(callerSpy)), 12, 10000);
    const QList<Event> events = callerEvents(callerSpy);
    QCOMPARE(joined(events, &Event::number), QStringLiteral("5550123"));
    QCOMPARE(joined(events, &Event::name), name);
}

void TestTelephony::callBackIsNewCall_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("expected");
    const QString offering = QStringLiteral("OFFERING");
    const QString idle = QStringLiteral("IDLE");
    // Log entries are "number|name|flags": a formatted modem logs number and name separately, a
    // binary message logs both at once, and SDMF logs the number only.
    const QString number = QStringLiteral("5551234567||8");
    const QString name = QStringLiteral("|DOE JOHN|4");
    const QString both = QStringLiteral("5551234567|DOE JOHN|12");
    QTest::newRow("formatted") << QStringLiteral("formatted")
                               << QStringList{offering, number, name, idle,
                                              offering, number, name, idle};
    QTest::newRow("mdmf") << QStringLiteral("mdmf")
                          << QStringList{offering, both, idle, offering, both, idle};
    QTest::newRow("sdmf") << QStringLiteral("sdmf")
                          << QStringList{offering, number, idle, offering, number, idle};
    // GSM modems repeat +CLIP with every ring, so a call-back cannot be told from the
    // next ring of the first call.
    QTest::newRow("clip") << QStringLiteral("clip") << QStringList{offering, both, idle};
}

void TestTelephony::callBackIsNewCall()
{
    QFETCH(QString, format);
    QFETCH(QStringList, expected);
    Simulator sim(
        {QStringLiteral("--format"), format, QStringLiteral("--rings"), QStringLiteral("2")});
    TamTapiPro tapi;
    tapi.setRingTimeout(60000);
    tapi.setLineName(sim.path());
    tapi.setLineOpen(true);
    QStringList log;
    connect(&tapi, &TamTapiPro::OnCallState, this, [&log](const QString& state) { log << state; });
    connect(&tapi, &TamTapiPro::OnCallerID, this,
            [&log](const QString& number, const QString& name, int flags) {
                log << QStringLiteral("%1|%2|%3").arg(number, name).arg(flags);
            });
    const QString call = QStringLiteral("call 5551234567 DOE JOHN");
    sim.command(call);
    // The part of the expected log before the first IDLE: the first call's offering and caller
    // events.
    const QStringList firstCall = expected.mid(0, expected.indexOf(QStringLiteral("IDLE")));
    QTRY_COMPARE_WITH_TIMEOUT(log, firstCall, 10000);
    // The same caller again, well within the ring timeout of the first call, who hangs
    // up after the first ring.
    sim.command(call);
    sim.command(QStringLiteral("hangup"));
    sim.command(QStringLiteral("send \\r\\nNO CARRIER\\r\\n"));
    // Waits for as many IDLEs as expected, then requires the whole log, order included.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("IDLE")),
                              expected.count(QStringLiteral("IDLE")), 10000);
    QCOMPARE(log, expected);
}

void TestTelephony::noCarrierEndsCall()
{
    Simulator sim({});
    TamTapiPro tapi;
    // The 60 s ring timeout cannot expire during the 10 s wait, so only NO CARRIER can bring the
    // second state.
    tapi.setRingTimeout(60000);
    tapi.setLineName(sim.path());
    tapi.setLineOpen(true);
    QSignalSpy stateSpy(&tapi, &TamTapiPro::OnCallState);
    sim.command(QStringLiteral("ring"));
    QTRY_COMPARE_WITH_TIMEOUT(stateSpy.size(), 1, 10000);
    sim.command(QStringLiteral("send \\r\\nNO CARRIER\\r\\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stateSpy.size(), 2, 10000);
    QCOMPARE(stateSpy[1][0].toString(), QStringLiteral("IDLE"));
}

void TestTelephony::noiseOnTheLineIsIgnored()
{
    Simulator sim({});
    TamTapiPro tapi;
    tapi.setLineName(sim.path());
    tapi.setLineOpen(true);
    QSignalSpy callerSpy(&tapi, &TamTapiPro::OnCallerID);
    QSignalSpy faultSpy(&tapi, &TamTapiPro::lineFault);
    sim.command(QStringLiteral("noise 200000"));
    // 5000 Z's make a line far too long, so the "NMBR = 1" at its end must be dropped with it.
    sim.command(QStringLiteral("send ") + QString(5000, QLatin1Char('Z')) +
                QStringLiteral("NMBR = 1\\r\\n"));
    // A NAME whose line is broken before the '=' must not turn into a report.
    sim.command(QStringLiteral("send \\x00\\xff\\x1bNAME\\r\\n=\\r\\n"));
    sim.command(QStringLiteral("call 5550100 AFTER NOISE"));
    // Only the number and name bits are required; whatever the noise produced before them does not
    // matter.
    QTRY_COMPARE_WITH_TIMEOUT(flagsOf(callerEvents(callerSpy)) & 12, 12, 10000);
    const QList<Event> events = callerEvents(callerSpy);
    // endsWith lets earlier events come from the noise, as long as the call that follows ends the
    // joined text.
    QVERIFY(joined(events, &Event::number).endsWith(QStringLiteral("5550100")));
    QVERIFY(joined(events, &Event::name).endsWith(QStringLiteral("AFTER NOISE")));
    QVERIFY(tapi.LineOpen());
    // The noise must neither close the line nor raise a fault.
    QVERIFY(faultSpy.isEmpty());
}

void TestTelephony::openFailures_data()
{
    using Problem = TelephonyLine::NameProblem;
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // What the name alone tells before any opening: only the device's absence or kind.
    QTest::addColumn<Problem>("problem");
    QTest::newRow("missing device")
        << QStringLiteral("missing") << QStringLiteral("does not exist") << Problem::NoDevice;
    QTest::newRow("nothing selected")
        << QStringLiteral("empty") << QStringLiteral("no line is selected") << Problem::None;
    QTest::newRow("not a serial device")
        << QStringLiteral("file") << QStringLiteral("cannot open") << Problem::NotADevice;
    QTest::newRow("silent device")
        << QStringLiteral("silent") << QStringLiteral("no answer from the modem") << Problem::None;
    QTest::newRow("every command refused")
        << QStringLiteral("refusing") << QStringLiteral("refused every caller-ID command")
        << Problem::None;
    QTest::newRow("held by another program")
        << QStringLiteral("busy") << QStringLiteral("line busy") << Problem::None;
}

// Each row builds a line with a different flaw, then requires the same message from the open
// attempt and from the probe.
void TestTelephony::openFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(TelephonyLine::NameProblem, problem);
    QTemporaryDir dir;
    std::unique_ptr<Simulator> sim;
    int master = -1;
    // The guard closes the pseudo-terminal master on every exit, including a failed QVERIFY.
    const auto closeMaster = qScopeGuard([&master] {
        if (master >= 0)
            ::close(master);
    });
    QString line;
    if (kind == QLatin1String("missing")) {
        line = dir.filePath(QStringLiteral("no-such-modem"));
    } else if (kind == QLatin1String("file")) {
        line = dir.filePath(QStringLiteral("plain-file"));
        QFile f(line);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("silent")) {
        // A pseudo-terminal nobody answers on, like a serial port with no modem on it.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // grantpt and unlockpt make the slave side openable, and ptsname gives its path.
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        line = QString::fromLocal8Bit(ptsname(master));
    } else if (kind == QLatin1String("refusing")) {
        sim = std::make_unique<Simulator>(
            QStringList{QStringLiteral("--cid-command"), QStringLiteral("none")});
        line = sim->path();
    }
    // A working modem that another control has open: its lock keeps everyone else out.
    TamTapiPro holder;
    if (kind == QLatin1String("busy")) {
        sim = std::make_unique<Simulator>(QStringList{});
        line = sim->path();
        holder.setLineName(line);
        holder.setLineOpen(true);
    }

    QCOMPARE(TelephonyLine::problemOf(line), problem);
    TamTapiPro tapi;
    tapi.setLineName(line);
    QString error;
    // Opening reports failure by throwing ETapiError; if nothing is thrown, error stays empty and
    // the contains check fails.
    try {
        tapi.setLineOpen(true);
    } catch (const ETapiError& e) {
        error = e.message();
    }
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(!tapi.LineOpen());
    // Probing the line refuses it for the same reason, and tells a busy line apart.
    QCOMPARE(tapi.LineCapability(), 0);
    QVERIFY2(tapi.LineRefusal().contains(message), qPrintable(tapi.LineRefusal()));
    QCOMPARE(tapi.LineBusy(), kind == QLatin1String("busy"));
}

void TestTelephony::deviceGoneAndBack()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("modem"));
    // 50 rings keep the call ringing until the device is taken away.
    auto sim = std::make_unique<Simulator>(QStringList{
        QStringLiteral("--link"), link, QStringLiteral("--rings"), QStringLiteral("50")});
    TamTapiPro tapi;
    tapi.setRingTimeout(60000);
    // After the fault, opening is retried every 100 ms.
    tapi.setReopenInterval(100);
    tapi.setLineName(link);
    tapi.setLineOpen(true);
    QSignalSpy callerSpy(&tapi, &TamTapiPro::OnCallerID);
    QSignalSpy stateSpy(&tapi, &TamTapiPro::OnCallState);
    QSignalSpy faultSpy(&tapi, &TamTapiPro::lineFault);
    QSignalSpy restoredSpy(&tapi, &TamTapiPro::lineRestored);

    sim->command(QStringLiteral("call 5551111"));
    QTRY_VERIFY_WITH_TIMEOUT(!callerSpy.isEmpty(), 10000);
    sim->kill();
    // The system removes the link of an unplugged device; a dangling one could meanwhile
    // lead to another test's pseudo-terminal that took over the number.
    QFile::remove(link);
    // Losing the device raises a fault, ends the ringing call with IDLE, and leaves the line
    // closed.
    QTRY_VERIFY_WITH_TIMEOUT(!faultSpy.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateSpy.size(), 2, 10000);
    QCOMPARE(stateSpy[1][0].toString(), QStringLiteral("IDLE"));
    QVERIFY(!tapi.LineOpen());
    // The fault message names the path of the lost line.
    QVERIFY(faultSpy[0][0].toString().contains(link));

    // Nothing there to reopen: the event loop keeps running and no fault repeats.
    QTest::qWait(300);
    QVERIFY(!tapi.LineOpen());
    QCOMPARE(faultSpy.size(), 1);

    // A new simulator behind the same link must be found by the reopen timer and announced by
    // lineRestored.
    sim = std::make_unique<Simulator>(QStringList{QStringLiteral("--link"), link});
    QTRY_COMPARE_WITH_TIMEOUT(restoredSpy.size(), 1, 10000);
    QVERIFY(tapi.LineOpen());
    sim->command(QStringLiteral("call 5552222 BACK AGAIN"));
    // At least the first call's event plus two for the new call; mid(1) drops the first so only
    // the new caller is joined.
    QTRY_VERIFY_WITH_TIMEOUT(callerEvents(callerSpy).size() >= 3, 10000);
    const QList<Event> events = callerEvents(callerSpy).mid(1);
    QCOMPARE(joined(events, &Event::number), QStringLiteral("5552222"));
    QCOMPARE(joined(events, &Event::name), QStringLiteral("BACK AGAIN"));

    // Closing on purpose stops the reopening.
    tapi.setLineOpen(false);
    // Fault count taken before the kill; no new fault may follow a close made on purpose.
    const qsizetype faults = faultSpy.size();
    sim->kill();
    QTest::qWait(300);
    QCOMPARE(faultSpy.size(), faults);
    QVERIFY(!tapi.LineOpen());
}

void TestTelephony::rejectedCallIsHungUp_data()
{
    // modem holds extra simulator arguments, pauseMs the hang-up pause written to the settings,
    // then the action taken while off hook, and hook the expected log lines.
    QTest::addColumn<QStringList>("modem");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QStringList>("hook");
    const QStringList answered{QStringLiteral("> ATA"), QStringLiteral("off hook")};
    // The simulator answers as a data modem: the CR that breaks the answer off puts it on
    // hook, and ATH follows all the same.
    const QStringList hungUp =
        answered + QStringList{QStringLiteral("on hook"), QStringLiteral("> ATH")};
    // After a 200 ms pause the rejected call is answered and then hung up.
    QTest::newRow("after the pause") << QStringList() << 200 << QString() << hungUp;
    // A 60 s pause keeps the modem off hook; closing the line must still send ATH.
    QTest::newRow("closed while off hook")
        << QStringList() << 60000 << QStringLiteral("close") << hungUp;
    // Once the simulator is killed, nothing after the answer reaches its log.
    QTest::newRow("unplugged while off hook")
        << QStringList() << 60000 << QStringLiteral("unplug") << answered;
    // A data modem that found a carrier is online: ATH needs the escape first.
    QTest::newRow("data carrier") << QStringList{QStringLiteral("--carrier")} << 200 << QString()
                                  << answered + QStringList{QStringLiteral("> ATH"),
                                                            QStringLiteral("on hook")};
    // A voice modem answers at once and holds the line until ATH.
    QTest::newRow("voice modem") << QStringList{QStringLiteral("--voice")} << 200 << QString()
                                 << answered + QStringList{QStringLiteral("> ATH"),
                                                           QStringLiteral("on hook")};
}

void TestTelephony::rejectedCallIsHungUp()
{
    QFETCH(QStringList, modem);
    QFETCH(int, pauseMs);
    QFETCH(QString, then);
    QFETCH(QStringList, hook);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    // Keeps only the answer, hang-up and hook lines of the simulator log; a missing file gives an
    // empty list.
    const auto hookLog = [&log] {
        QFile f(log);
        QStringList lines;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.contains("hook") || line.startsWith("> ATA") || line.startsWith("> ATH"))
                    lines << QString::fromUtf8(line);
        return lines;
    };
    Simulator sim(
        QStringList{QStringLiteral("--log"), log, QStringLiteral("--rings"), QStringLiteral("50")} +
        modem);
    // The pause between answering and hanging up is read from the settings.
    QVERIFY(Settings::write(Setting::BlockHangupPause, pauseMs));
    TamTapiPro tapi;
    tapi.setRingTimeout(60000);
    tapi.setLineName(sim.path());
    tapi.setLineOpen(true);
    QVERIFY(tapi.canHangUp());
    QSignalSpy stateSpy(&tapi, &TamTapiPro::OnCallState);
    QSignalSpy faultSpy(&tapi, &TamTapiPro::lineFault);
    // Nothing rings: nothing to answer, and the modem is told nothing.
    QVERIFY(!tapi.rejectCall(QString()));

    sim.command(QStringLiteral("call 5551234567 ROBO DIALER"));
    QTRY_VERIFY_WITH_TIMEOUT(!stateSpy.isEmpty(), 10000);
    // With the argument "2" the call is not rejected; with an empty one it is.
    QVERIFY(!tapi.rejectCall(QStringLiteral("2")));
    QVERIFY(tapi.rejectCall(QString()));
    QVERIFY(!tapi.rejectCall(QString())); // one hang-up at a time
    if (then == QLatin1String("close")) {
        QTRY_VERIFY_WITH_TIMEOUT(hookLog().contains(QStringLiteral("off hook")), 10000);
        tapi.setLineOpen(false);
    } else if (then == QLatin1String("unplug")) {
        QTRY_VERIFY_WITH_TIMEOUT(hookLog().contains(QStringLiteral("off hook")), 10000);
        sim.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!faultSpy.isEmpty(), 10000);
    }
    // The hang-up, not the ring timeout, ends the call.
    QTRY_COMPARE_WITH_TIMEOUT(stateSpy.size(), 2, 10000);
    QCOMPARE(stateSpy[1][0].toString(), QStringLiteral("IDLE"));
    // The simulator writes its log as it goes, so it is polled until it matches.
    QTRY_COMPARE_WITH_TIMEOUT(hookLog(), hook, 10000);
}

void TestTelephony::lineListAndCapability()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("modem"));
    Simulator sim({QStringLiteral("--link"), link});
    // Stored as the modem setting, so the link appears in the line list.
    WriteSetting(QStringLiteral("Modem"), link);

    TamTapiPro tapi;
    const int count = tapi.LineDeviceCount();
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << tapi.GetLineName(i);
    QVERIFY(names.contains(link));
    // An index one past the end and a negative index both throw.
    QVERIFY_THROWS_EXCEPTION(ETapiError, tapi.GetLineName(count));
    QVERIFY_THROWS_EXCEPTION(ETapiError, tapi.GetLineName(-1));

    tapi.setLineName(link);
    // The default simulator gives capability 1, a missing device 0.
    QCOMPARE(tapi.LineCapability(), 1);
    tapi.setLineName(dir.filePath(QStringLiteral("gone")));
    QCOMPARE(tapi.LineCapability(), 0);

    // The probe left the modem usable: the line opens right after it.
    tapi.setLineName(link);
    tapi.setLineOpen(true);
    QVERIFY(tapi.LineOpen());
    // Both setters must be readable back as the Qt properties MediaMode and CallPrivilege.
    tapi.setMediaMode(16);
    tapi.setCallPrivilege(6);
    QCOMPARE(tapi.property("MediaMode").toInt(), 16);
    QCOMPARE(tapi.property("CallPrivilege").toInt(), 6);
}

// Runs under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestTelephony)
#include "tst_telephony.moc"
