// Network caller-ID sources as telephone lines: the Fritz!Box call monitor and NCID
// parsers, the line splitter's limits, and the telephony control on the simulated
// sources over real sockets (calls, overlapping calls, a source that goes away and comes
// back, garbage, refused and silent sources, back-off).
#include "FreePort.h"
#include "ModemSim.h"

#include "settings/Settings.h"
#include "telephony/FritzBoxParser.h"
#include "telephony/LineSplitter.h"
#include "telephony/NcidParser.h"
#include "telephony/TamTapiPro.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtTest>

using namespace Qt::StringLiterals;
using FritzEvent = FritzBoxParser::Event;
using NcidEvent = NcidParser::Event;
// Lets the data tables hold an optional event; an empty optional is a row where the parser must
// give nothing.
Q_DECLARE_METATYPE(std::optional<FritzBoxParser::Event>)
Q_DECLARE_METATYPE(std::optional<NcidParser::Event>)

namespace {

// The event a Fritz!Box row expects. Fields left out stay empty and the duration stays -1, which
// is what a parsed line holds when the box tells no usable duration.
std::optional<FritzEvent> fritz(FritzEvent::Kind kind, const char* id, const char* caller = "",
                                const char* called = "", const char* device = "",
                                int durationSeconds = -1)
{
    return FritzEvent{kind,
                      QString::fromLatin1(id),
                      QString::fromUtf8(caller),
                      QString::fromUtf8(called),
                      QString::fromUtf8(device),
                      durationSeconds};
}

// The event an NCID row expects; flags and ring count default to 0, as a parsed line without them
// has.
std::optional<NcidEvent> ncid(NcidEvent::Kind kind, const char* line, const char* number = "",
                              const char* name = "", int flags = 0, int ring = 0)
{
    return NcidEvent{
        kind, QString::fromUtf8(line), QString::fromUtf8(number), QString::fromUtf8(name), flags,
        ring};
}

/** The simulator in a network mode; its path() is the URL of the source. */
std::unique_ptr<ModemSim> startSource(const QString& mode, quint16 port = 0)
{
    // Port 0 is handed on as given. The tests that need a source to come back at the same address
    // pass the port of the one before.
    auto sim = std::make_unique<ModemSim>(QStringList{
        QStringLiteral("--mode"), mode, QStringLiteral("--port"), QString::number(port)});
    // A source that fails to start only warns: the test still gets the simulator and fails on its
    // own checks.
    if (!sim->start())
        qWarning("%s", qPrintable(sim->error()));
    return sim;
}

/** What the telephony control reported, one text per event, in order. */
class EventLog : public QObject
{
public:
    // Each list grows in the order the signals come, which is the order the QTRY comparisons hold
    // it to.
    explicit EventLog(TamTapiPro& tapi)
    {
        connect(&tapi, &TamTapiPro::OnCallerID, this,
                [this](const QString& number, const QString& name, int flags) {
                    // "number;name;flags", so a call without a name reads "0301234567;;8".
                    events << QStringLiteral("CALLERID %1;%2;%3").arg(number, name).arg(flags);
                });
        connect(&tapi, &TamTapiPro::OnCallState, this,
                [this](const QString& state) { events << QStringLiteral("STATE ") + state; });
        connect(&tapi, &TamTapiPro::lineFault, this,
                [this](const QString& text) { faults << text; });
        // Reports go to facts, except each call's own end, which goes to ends with the call's id.
        connect(&tapi, &TamTapiPro::OnCallReport, this, [this](const TelephonyLine::Report& r) {
            switch (r.kind) {
            case TelephonyLine::Report::Offering:
                // An offering that counts no rings adds nothing, so a source that tells no rings
                // gives no RING fact at all.
                if (r.rings > 0)
                    facts << QStringLiteral("RING %1").arg(r.rings);
                break;
            case TelephonyLine::Report::CallerId:
                facts << QStringLiteral("LINE ") + r.line;
                break;
            case TelephonyLine::Report::Answered:
                facts << QStringLiteral("ANSWERED ") + r.line;
                break;
            // One entry per call, "CALL OUTCOME SECONDS", even when several calls overlap on the
            // line.
            case TelephonyLine::Report::Ended:
                ends << QStringLiteral("%1 %2 %3")
                            .arg(r.call, outcomeText(r))
                            .arg(r.durationSeconds);
                break;
            // The line's own end once no call is left, told without the call's id.
            case TelephonyLine::Report::Idle:
                facts << QStringLiteral("END %1 %2").arg(outcomeText(r)).arg(r.durationSeconds);
                break;
            // Other kinds of report are not logged.
            default:
                break;
            }
        });
    }
    QStringList events;
    QStringList faults;
    /** What the line told besides callers and states: labels, rings, answers, outcomes. */
    QStringList facts;
    /** Each call's own end: "CALL OUTCOME SECONDS". */
    QStringList ends;

private:
    // The table is indexed by the outcome's integer value, so its texts stand in the order of
    // those values.
    static QString outcomeText(const TelephonyLine::Report& r)
    {
        static const char* const outcomes[] = {"unknown", "answered", "missed"};
        return QLatin1String(outcomes[int(r.outcome)]);
    }
};

} // namespace

// Parser and splitter tests first, each on a data table, then the telephony control on simulated
// sources over real sockets.
class TestNetLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fritzBoxLines_data();
    void fritzBoxLines();
    void ncidLines_data();
    void ncidLines();
    void splitter_data();
    void splitter();
    void lineNames_data();
    void lineNames();

    void calls_data();
    void calls();
    void callStates_data();
    void callStates();
    void overlappingFritzBoxCalls();
    void sourceRestartedMidCall_data();
    void sourceRestartedMidCall();
    void garbage_data();
    void garbage();
    void floodIsBounded();
    void openFailures_data();
    void openFailures();
    void sourceThatComesLater();
    void silentNcidServerTimesOut();
    void backoffDoublesToItsLimit();
    void listedWhenConfigured();
};

void TestNetLines::fritzBoxLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<std::optional<FritzEvent>>("expected");
    using K = FritzEvent;
    // A RING gives the connection id, the caller, the number called and the device; the date is
    // not part of the event.
    QTest::newRow("ring") << QByteArray("15.12.26 14:03:11;RING;0;0301234567;4711;SIP0;")
                          << fritz(K::Ring, "0", "0301234567", "4711", "SIP0");
    QTest::newRow("ring, withheld") << QByteArray("15.12.26 14:03:11;RING;2;;4711;SIP0;")
                                    << fritz(K::Ring, "2", "", "4711", "SIP0");
    // Leading and trailing blanks of a field and a CR at the end are dropped: " 0301234567 "
    // becomes "0301234567".
    QTest::newRow("ring, CR and spaces")
        << QByteArray(" 15.12.26 14:03:11;RING;1; 0301234567 ;4711;SIP0;\r")
        << fritz(K::Ring, "1", "0301234567", "4711", "SIP0");
    // Fields after the caller may be missing: they come out empty.
    QTest::newRow("ring without called number and line")
        << QByteArray("15.12.26 14:03:11;RING;1;0301234567") << fritz(K::Ring, "1", "0301234567");
    // Without even the caller field a RING is no event.
    QTest::newRow("ring cut before the caller")
        << QByteArray("15.12.26 14:03:11;RING;0") << std::optional<FritzEvent>();
    // An outgoing CALL only gives its id; the numbers it carries are not kept.
    QTest::newRow("outgoing") << QByteArray("15.12.26 14:03:11;CALL;1;10;4711;0301234567;SIP0;")
                              << fritz(K::Call, "1");
    QTest::newRow("answered") << QByteArray("15.12.26 14:03:15;CONNECT;0;10;0301234567;")
                              << fritz(K::Connect, "0");
    // The fourth field of a DISCONNECT is the seconds talked, 42 here.
    QTest::newRow("over") << QByteArray("15.12.26 14:03:59;DISCONNECT;0;42;")
                          << fritz(K::Disconnect, "0", "", "", "", 42);
    QTest::newRow("over, no duration")
        << QByteArray("15.12.26 14:03:59;DISCONNECT;0") << fritz(K::Disconnect, "0");
    // A negative duration is read as none told: -1, as when the field is missing.
    QTest::newRow("over, duration not a number")
        << QByteArray("15.12.26 14:03:59;DISCONNECT;0;-5;") << fritz(K::Disconnect, "0");
    QTest::newRow("unknown type") << QByteArray("15.12.26 14:03:59;HOLD;0;")
                                  << std::optional<FritzEvent>();
    // Types are matched as they are written: "ring" is no RING.
    QTest::newRow("lower case type")
        << QByteArray("15.12.26 14:03:59;ring;0;123;") << std::optional<FritzEvent>();
    QTest::newRow("id not a number")
        << QByteArray("15.12.26 14:03:59;DISCONNECT;x;0;") << std::optional<FritzEvent>();
    // An id of ten digits is refused; the date field is not checked, "d" passes.
    QTest::newRow("id too long") << QByteArray("d;DISCONNECT;1234567890;0;")
                                 << std::optional<FritzEvent>();
    QTest::newRow("empty") << QByteArray() << std::optional<FritzEvent>();
    // A line of another source's protocol has no fields for this parser and gives nothing.
    QTest::newRow("an NCID line") << QByteArray("CID: *NMBR*123*") << std::optional<FritzEvent>();
}

void TestNetLines::fritzBoxLines()
{
    QFETCH(QByteArray, line);
    QFETCH(std::optional<FritzEvent>, expected);
    const std::optional<FritzEvent> got = FritzBoxParser::parseLine(line);
    QCOMPARE(got.has_value(), expected.has_value());
    if (got) {
        QCOMPARE(got->kind, expected->kind);
        QCOMPARE(got->connection, expected->connection);
        QCOMPARE(got->caller, expected->caller);
        QCOMPARE(got->called, expected->called);
        QCOMPARE(got->device, expected->device);
        QCOMPARE(got->durationSeconds, expected->durationSeconds);
    }
}

void TestNetLines::ncidLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<std::optional<NcidEvent>>("expected");
    using K = NcidEvent;
    const auto none = std::optional<NcidEvent>();
    // A line that opens with the 200 code is the server's greeting; it names no line.
    QTest::newRow("greeting") << QByteArray("200 Server: ncidd (NCID) 1.13")
                              << ncid(K::Greeting, "");
    // Labels and values alternate between stars; LINE, NMBR and NAME fill the event.
    QTest::newRow("caller")
        << QByteArray("CID: *DATE*12152026*TIME*1403*LINE*POTS*NMBR*0301234567*MESG*NONE*NAME*"
                      "DOE JOHN*")
        << ncid(K::CallerId, "POTS", "0301234567", "DOE JOHN", 12);
    // The name "NO NAME" comes out empty.
    QTest::newRow("no name") << QByteArray("CID: *DATE*x*TIME*x*LINE*-*NMBR*5551234*MESG*NONE*NAME*"
                                           "NO NAME*")
                             << ncid(K::CallerId, "-", "5551234", "", 8);
    // PRIVATE, P, anonymous, OUT-OF-AREA and O stand for no number: the number is empty and only
    // the flags tell them apart.
    QTest::newRow("private") << QByteArray("CID: *LINE*1*NMBR*PRIVATE*NAME*NO NAME*")
                             << ncid(K::CallerId, "1", "", "", 1);
    QTest::newRow("P, with a name")
        << QByteArray("CID: *NMBR*P*NAME*Somebody*") << ncid(K::CallerId, "", "", "Somebody", 5);
    QTest::newRow("anonymous") << QByteArray("CID: *NMBR*anonymous*NAME*NO NAME*")
                               << ncid(K::CallerId, "", "", "", 1);
    QTest::newRow("out of area") << QByteArray("CID: *NMBR*OUT-OF-AREA*NAME*NO NAME*")
                                 << ncid(K::CallerId, "", "", "", 0);
    QTest::newRow("O") << QByteArray("CID: *NMBR*O*NAME*CITY*")
                       << ncid(K::CallerId, "", "", "CITY", 4);
    // Labels the parser does not know are passed over, and a UTF-8 name is kept as it is.
    QTest::newRow("unknown labels skipped, UTF-8 name")
        << QByteArray("CID: *FOO*bar*NMBR*123*XTRA*1*NAME*M\xc3\xbcller*")
        << ncid(K::CallerId, "", "123", "M\xc3\xbcller", 12);
    // A name that is no valid UTF-8 is read as Latin-1, so byte 0xfc gives the same name as the
    // UTF-8 row above.
    QTest::newRow("Latin-1 name") << QByteArray("CID: *NMBR*123*NAME*M\xfcller*")
                                  << ncid(K::CallerId, "", "123", "M\xc3\xbcller", 12);
    // A CID line without a number is no call.
    QTest::newRow("no NMBR field") << QByteArray("CID: *DATE*12152026*NAME*X*") << none;
    QTest::newRow("no fields") << QByteArray("CID:") << none;
    // CIDINFO with a positive RING count is a ring on that line, with the count kept.
    QTest::newRow("ring") << QByteArray("CIDINFO: *LINE*POTS*RING*2*TIME*14:03:11*")
                          << ncid(K::Ring, "POTS", "", "", 0, 2);
    // RING 0, -1 and -2 end the call; -1 and -2 keep their value, 0 leaves the default.
    QTest::newRow("ring 0") << QByteArray("CIDINFO: *LINE*POTS*RING*0*TIME*14:03:11*")
                            << ncid(K::CallEnded, "POTS");
    QTest::newRow("ring -1") << QByteArray("CIDINFO: *LINE*POTS*RING*-1*TIME*x*")
                             << ncid(K::CallEnded, "POTS", "", "", 0, -1);
    QTest::newRow("ring -2") << QByteArray("CIDINFO: *LINE*2*RING*-2*")
                             << ncid(K::CallEnded, "2", "", "", 0, -2);
    // Any other count, or one that is no number, gives nothing.
    QTest::newRow("ring -3") << QByteArray("CIDINFO: *LINE*2*RING*-3*") << none;
    QTest::newRow("ring not a number") << QByteArray("CIDINFO: *LINE*2*RING*x*") << none;
    // Lines of the server's call log and its other messages are no events.
    QTest::newRow("call log") << QByteArray("CIDLOG: *DATE*x*NMBR*123*NAME*LOG*") << none;
    QTest::newRow("startup end") << QByteArray("300 End of connection startup") << none;
    QTest::newRow("210") << QByteArray("210 API: 1.0") << none;
    QTest::newRow("message") << QByteArray("MSG: hello") << none;
    QTest::newRow("hang-up") << QByteArray("HUP: *NMBR*123*") << none;
    QTest::newRow("blocked") << QByteArray("BLK: *NMBR*123*") << none;
    QTest::newRow("outgoing") << QByteArray("OUT: *NMBR*123*") << none;
    // The prefix must open the line, as written: "+CID:" and "cid:" give nothing.
    QTest::newRow("relayed modem line") << QByteArray("+CID: *NMBR*123*") << none;
    QTest::newRow("lower case") << QByteArray("cid: *NMBR*123*") << none;
    // A code that only starts with 200 is no greeting.
    QTest::newRow("2000 is no greeting") << QByteArray("2000 x") << none;
}

void TestNetLines::ncidLines()
{
    QFETCH(QByteArray, line);
    QFETCH(std::optional<NcidEvent>, expected);
    const std::optional<NcidEvent> got = NcidParser::parseLine(line);
    // Presence is compared first, and the fields only when both hold an event, so a row of none
    // never reads an empty optional.
    QCOMPARE(got.has_value(), expected.has_value());
    if (got) {
        QCOMPARE(got->kind, expected->kind);
        QCOMPARE(got->line, expected->line);
        QCOMPARE(got->number, expected->number);
        QCOMPARE(got->name, expected->name);
        QCOMPARE(got->flags, expected->flags);
        QCOMPARE(got->ring, expected->ring);
    }
}

void TestNetLines::splitter_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QString>("fault");
    // Lines end at LF, with a CR before it dropped, wherever the pieces are cut; the empty line
    // between "two" and "three" gives nothing, and "four" waits for its end.
    QTest::newRow("CR LF and LF, split anywhere")
        << QByteArrayList{"one\r", "\ntw", "o\n\nthree\r\n", "four"}
        << QByteArrayList{"one", "two", "three"} << QString();
    // A line of 4096 bytes is still accepted.
    QTest::newRow("a line of exactly the cap")
        << QByteArrayList{QByteArray(4096, 'a'), "\n"} << QByteArrayList{QByteArray(4096, 'a')}
        << QString();
    // 4000 + 97 = 4097 bytes without an end is one too many. After that fault the splitter gives
    // no more lines, not even the "later" that follows.
    QTest::newRow("one byte over the cap, in pieces")
        << QByteArrayList{"ok\n", QByteArray(4000, 'a'), QByteArray(97, 'a'), "\nlater\n"}
        << QByteArrayList{"ok"} << QStringLiteral("a line longer than 4096 bytes");
    // Control bytes end the text: the line holding them is dropped, nothing after it comes out,
    // and the fault names the byte.
    QTest::newRow("NUL") << QByteArrayList{"ok\nbad", QByteArray(1, '\0'), "\nlater\n"}
                         << QByteArrayList{"ok"} << QStringLiteral("binary data (byte 0x00)");
    QTest::newRow("escape") << QByteArrayList{"\x1b[2J\n"} << QByteArrayList{}
                            << QStringLiteral("binary data (byte 0x1b)");
    // Tab and bytes from 0x80 up count as text.
    QTest::newRow("tab and high bytes are text")
        << QByteArrayList{"a\tb \xfc\xff\n"} << QByteArrayList{"a\tb \xfc\xff"} << QString();
}

void TestNetLines::splitter()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArrayList, lines);
    QFETCH(QString, fault);
    LineSplitter splitter;
    QByteArrayList got;
    for (const QByteArray& piece : pieces) {
        got += splitter.feed(piece);
        // Checked after each piece: whatever the input, the splitter never holds more than one
        // line's cap.
        QVERIFY(splitter.pending() <= LineSplitter::DefaultMaxLineLength);
    }
    QCOMPARE(got, lines);
    QCOMPARE(splitter.fault(), fault);
    // A new connection starts clean.
    splitter.reset();
    QCOMPARE(splitter.feed("again\n"), QByteArrayList{"again"});
    QVERIFY(splitter.fault().isEmpty());
}

void TestNetLines::lineNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("url"); // empty: not a valid address
    // The default port of fritzbox is 1012 and that of ncid 3333; the address comes back with the
    // port written out.
    QTest::newRow("Fritz!Box, default port")
        << u"fritzbox://fritz.box"_s << true << u"fritzbox://fritz.box:1012"_s;
    // Blanks around the name and a trailing slash are dropped, and the scheme is matched in any
    // case and given back in lower case.
    QTest::newRow("NCID, default port")
        << u" NCID://192.168.1.5/ "_s << true << u"ncid://192.168.1.5:3333"_s;
    QTest::newRow("port given") << u"fritzbox://10.0.0.1:2000"_s << true
                                << u"fritzbox://10.0.0.1:2000"_s;
    QTest::newRow("IPv6") << u"ncid://[::1]:3334"_s << true << u"ncid://[::1]:3334"_s;
    // A name with a network scheme counts as a network line even when its address is no good; only
    // addressOf tells it apart.
    QTest::newRow("no host") << u"fritzbox://"_s << true << u""_s;
    QTest::newRow("port 0") << u"ncid://host:0"_s << true << u""_s;
    QTest::newRow("port too big") << u"ncid://host:70000"_s << true << u""_s;
    QTest::newRow("a path") << u"fritzbox://host/monitor"_s << true << u""_s;
    QTest::newRow("user") << u"ncid://me@host"_s << true << u""_s;
    // Device names and other schemes are not network lines.
    QTest::newRow("device") << u"/dev/ttyS0"_s << false << u""_s;
    QTest::newRow("device with speed") << u"ttyUSB0:19200"_s << false << u""_s;
    QTest::newRow("other scheme") << u"http://fritz.box"_s << false << u""_s;
}

void TestNetLines::lineNames()
{
    QFETCH(QString, name);
    QFETCH(bool, network);
    QFETCH(QString, url);
    QCOMPARE(NetworkLine::isNetworkName(name), network);
    QString error;
    const auto address = NetworkLine::addressOf(name, &error);
    QCOMPARE(address ? address->url() : QString(), url);
    // Every refused name, whatever its scheme, gets an error that shows the accepted form.
    if (!address)
        QVERIFY2(error.contains(QLatin1String("fritzbox://HOST[:PORT]")), qPrintable(error));
}

void TestNetLines::calls_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("callerEvent");
    // The simulator's "call" command takes the number and, for NCID, a name; P stands for a
    // withheld number.
    QTest::newRow("Fritz!Box") << u"fritzbox"_s << u"call 0301234567"_s
                               << u"CALLERID 0301234567;;8"_s;
    QTest::newRow("Fritz!Box, withheld") << u"fritzbox"_s << u"call P"_s << u"CALLERID ;;1"_s;
    QTest::newRow("NCID") << u"ncid"_s << u"call 0301234567 DOE JOHN"_s
                          << u"CALLERID 0301234567;DOE JOHN;12"_s;
    QTest::newRow("NCID, no name") << u"ncid"_s << u"call 5551234"_s << u"CALLERID 5551234;;8"_s;
    QTest::newRow("NCID, private") << u"ncid"_s << u"call PRIVATE"_s << u"CALLERID ;;1"_s;
    QTest::newRow("NCID, out of area") << u"ncid"_s << u"call OUT-OF-AREA"_s << u"CALLERID ;;0"_s;
}

void TestNetLines::callStates_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("missed");
    QTest::addColumn<QStringList>("answered");
    // The box tells the number called, the answer and the seconds talked; an NCID server
    // its line, each ring, and RING 0 for an answer (after which it is over for us).
    QTest::newRow("Fritz!Box") << u"fritzbox"_s << QStringList{u"LINE 4711"_s, u"END missed 0"_s}
                               << QStringList{u"LINE 4711"_s, u"ANSWERED 4711"_s,
                                              u"END answered 42"_s};
    QTest::newRow("NCID") << u"ncid"_s
                          << QStringList{u"RING 1"_s, u"LINE POTS"_s, u"RING 2"_s,
                                         u"END missed -1"_s}
                          << QStringList{u"RING 1"_s, u"LINE POTS"_s, u"RING 2"_s,
                                         u"END answered -1"_s};
}

// Both calls use the same number; the first one's facts are awaited before the second starts, so
// their reports cannot mix.
void TestNetLines::callStates()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, missed);
    QFETCH(QStringList, answered);
    auto source = startSource(mode);
    TamTapiPro tapi;
    EventLog log(tapi);
    tapi.setLineName(source->path());
    tapi.setLineOpen(true);
    QVERIFY(tapi.LineOpen());
    source->command("call 0301234567");
    source->command("ring");
    source->command("hangup");
    QTRY_COMPARE_WITH_TIMEOUT(log.facts, missed, 10000);
    source->command("call 0301234567");
    source->command("ring");
    source->command("answer");
    source->command("hangup");
    // Facts only grow, so the second check holds the missed call's facts followed by the answered
    // call's.
    QTRY_COMPARE_WITH_TIMEOUT(log.facts, missed + answered, 10000);
    // Each call ended once.
    QCOMPARE(log.events.count(u"STATE IDLE"_s), 2);
}

void TestNetLines::calls()
{
    QFETCH(QString, mode);
    QFETCH(QString, command);
    QFETCH(QString, callerEvent);
    auto source = startSource(mode);
    TamTapiPro tapi;
    EventLog log(tapi);
    tapi.setLineName(source->path());
    tapi.setLineOpen(true);
    QVERIFY(tapi.LineOpen());
    // A reachable source has capability 1; the failing opens in the tests below give 0.
    QCOMPARE(tapi.LineCapability(), 1);

    // The call ends when the source says so: hung up before it was answered, and once
    // more after an answer. The NCID server's call log at the start is no call.
    const QStringList call = {QStringLiteral("STATE OFFERING"), callerEvent,
                              QStringLiteral("STATE IDLE")};
    // The simulator's command takes a C string.
    source->command(command.toUtf8().constData());
    source->command("hangup");
    // The first call must be over before the second starts; the second check then holds both in
    // order.
    QTRY_COMPARE_WITH_TIMEOUT(log.events, call, 10000);
    source->command(command.toUtf8().constData());
    source->command("answer");
    source->command("hangup");
    // The box tells the answer; for an NCID server the answer (RING 0) ends the call.
    QStringList answered = call;
    if (mode == QLatin1String("fritzbox"))
        answered.insert(2, QStringLiteral("STATE CONNECTED"));
    QTRY_COMPARE_WITH_TIMEOUT(log.events, call + answered, 10000);
    QVERIFY(log.faults.isEmpty());

    // Closed on purpose: the source's end is no fault, and nothing is reconnected.
    tapi.setLineOpen(false);
    QVERIFY(!tapi.LineOpen());
    source->stop();
    // Gives a fault from the source's end time to arrive if one were told.
    QTest::qWait(200);
    QVERIFY(log.faults.isEmpty());
}

void TestNetLines::overlappingFritzBoxCalls()
{
    auto source = startSource(QStringLiteral("fritzbox"));
    TamTapiPro tapi;
    EventLog log(tapi);
    tapi.setLineName(source->path());
    tapi.setLineOpen(true);

    // Connections 0 and 1 ring at once; the end of one leaves the other in progress, a
    // third arrives on 0 again, and the line is idle once none is left.
    source->command("call 0301111111");
    source->command("call 0302222222");
    source->command("hangup 0");
    source->command("call 0303333333");
    source->command("answer 1");
    source->command("hangup 1");
    // The simulator turns the escaped "\\n" into a line end; connection 7 was never rung.
    source->command("send 15.12.26 14:03:11;DISCONNECT;7;0;\\n"); // not one of ours
    source->command("hangup 0");
    // The line goes off idle once and back once: a second or third ringing connection only adds
    // its caller, and an answer on any of them makes it connected.
    QTRY_COMPARE_WITH_TIMEOUT(
        log.events,
        QStringList({u"STATE OFFERING"_s, u"CALLERID 0301111111;;8"_s, u"CALLERID 0302222222;;8"_s,
                     u"CALLERID 0303333333;;8"_s, u"STATE CONNECTED"_s, u"STATE IDLE"_s}),
        10000);
    // Each connection ended its own call, as it happened; the id the box did not use
    // ended nothing.
    QCOMPARE(log.ends, QStringList({u"0 missed 0"_s, u"1 answered 42"_s, u"0 missed 0"_s}));

    // A ring on a connection whose end never came is a new call.
    source->command("send 15.12.26 14:05:00;RING;4;555;4711;SIP0;\\n");
    // A second RING on connection 4 ends the first call and starts another; the outgoing CALL on 4
    // then ends that one too.
    source->command("send 15.12.26 14:05:09;RING;4;666;4711;SIP0;\\n");
    source->command("send 15.12.26 14:05:10;CALL;4;10;4711;777;SIP0;\\n");
    QTRY_COMPARE_WITH_TIMEOUT(
        log.events.mid(6),
        QStringList({u"STATE OFFERING"_s, u"CALLERID 555;;8"_s, u"STATE IDLE"_s,
                     u"STATE OFFERING"_s, u"CALLERID 666;;8"_s, u"STATE IDLE"_s}),
        10000);
    // Neither told how it went.
    QCOMPARE(log.ends.mid(3), QStringList({u"4 unknown -1"_s, u"4 unknown -1"_s}));
}

void TestNetLines::sourceRestartedMidCall_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("Fritz!Box") << u"fritzbox"_s;
    QTest::newRow("NCID") << u"ncid"_s;
}

void TestNetLines::sourceRestartedMidCall()
{
    QFETCH(QString, mode);
    auto source = startSource(mode);
    // Kept so that the restarted source listens at the same address.
    const quint16 port = quint16(QUrl(source->path()).port());
    TamTapiPro tapi;
    EventLog log(tapi);
    QSignalSpy restored(&tapi, &TamTapiPro::lineRestored);
    tapi.setLineName(source->path());
    tapi.setLineOpen(true);

    source->command("call 0301234567");
    // Offering and caller: the call is in progress when the source is killed.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 10000);
    source->kill();
    // The call in progress ends with the connection, which is told once.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 10000);
    QCOMPARE(log.events.last(), QStringLiteral("STATE IDLE"));
    // The fault text opens with the line's address and a colon.
    QCOMPARE(log.faults.size(), 1);
    QVERIFY2(log.faults[0].startsWith(source->path() + QStringLiteral(": ")),
             qPrintable(log.faults[0]));
    // While the source is away the line counts as closed.
    QVERIFY(!tapi.LineOpen());

    source = startSource(mode, port);
    // The line looks for its source again without being asked and reports once it is back.
    QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 20000);
    QVERIFY(tapi.LineOpen());
    source->command("call 0307654321");
    // The new call's offering and caller follow the earlier three events.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 5, 10000);
    QCOMPARE(log.events.last(), QStringLiteral("CALLERID 0307654321;;8"));
    // Finding the source again adds no fault.
    QCOMPARE(log.faults.size(), 1);
}

void TestNetLines::garbage_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("fault");
    QTest::newRow("Fritz!Box, binary")
        << u"fritzbox"_s << QByteArray("send abc\\x00\\x01\\n") << u"binary data (byte 0x00)"_s;
    // 5000 bytes with no line end are more than one line may hold.
    QTest::newRow("Fritz!Box, endless line")
        << u"fritzbox"_s << QByteArray("send ") + QByteArray(5000, 'x')
        << u"a line longer than 4096 bytes"_s;
    // Byte 0x07, the bell, is a control byte and so no text.
    QTest::newRow("NCID, binary") << u"ncid"_s << QByteArray("send CID: *NMBR*\\x07*\\r\\n")
                                  << u"binary data (byte 0x07)"_s;
    QTest::newRow("NCID, endless line")
        << u"ncid"_s << QByteArray("send CID: ") + QByteArray(5000, '*')
        << u"a line longer than 4096 bytes"_s;
}

void TestNetLines::garbage()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, command);
    QFETCH(QString, fault);
    auto source = startSource(mode);
    TamTapiPro tapi;
    // A first delay of 50 and a limit of 50: every retry waits the same short time.
    tapi.networkLine()->setBackoff(50, 50);
    EventLog log(tapi);
    QSignalSpy restored(&tapi, &TamTapiPro::lineRestored);
    tapi.setLineName(source->path());
    tapi.setLineOpen(true);

    // Text of no known form is passed over.
    source->command("send hello\\r\\n;;;;\\n12.12.26 10:00:00;RING;\\nCID: no stars\\n");
    source->command("call 0301234567");
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 10000);
    QVERIFY(log.faults.isEmpty());

    // What is no text of the source's protocol drops the connection, ends the call and is
    // reported; the line comes back and the next call arrives.
    source->command(command.constData());
    // The fault ends with the splitter's own text for what it found.
    QTRY_COMPARE_WITH_TIMEOUT(log.faults.size(), 1, 10000);
    QVERIFY2(log.faults[0].endsWith(fault), qPrintable(log.faults[0]));
    // The call in progress is ended by the drop.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 10000);
    QCOMPARE(log.events.last(), QStringLiteral("STATE IDLE"));
    QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 10000);
    // After the line is back, calls arrive as before.
    source->command("call 0307654321");
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 5, 10000);
    QCOMPARE(log.events.last(), QStringLiteral("CALLERID 0307654321;;8"));
}

void TestNetLines::floodIsBounded()
{
    auto source = startSource(QStringLiteral("fritzbox"));
    TamTapiPro tapi;
    EventLog log(tapi);
    tapi.setLineName(source->path());
    tapi.setLineOpen(true);

    // 20,000 rings at once on ever new connections, a call, and the source's end: the line
    // reads them as fast as they are handed on and loses none, not even what waited
    // unread when the connection closed.
    QByteArray flood = "send ";
    // Each ring uses its own connection id i and caller "555" followed by i, so ring 19999 comes
    // from 55519999.
    for (int i = 0; i < 20000; ++i)
        flood += "15.12.26 14:03:11;RING;" + QByteArray::number(i) + ";555" +
                 QByteArray::number(i) + ";4711;SIP0;\\n";
    // All rings go in one send, so they reach the line as one stream.
    source->command(flood.constData());
    source->command("call 0307654321");
    source->command("quit");
    // The source's end while the line is open is a fault.
    QTRY_COMPARE_WITH_TIMEOUT(log.faults.size(), 1, 60000);
    // One offering, a caller for each of the 20,000 rings and one for the call, then the idle from
    // the drop: 20,003 events.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1 + 20000 + 1 + 1, 60000);
    // Index 0 is the offering, so index 20000 is the last ring's caller.
    QCOMPARE(log.events[20000], u"CALLERID 55519999;;8"_s);
    QCOMPARE(log.events[20001], u"CALLERID 0307654321;;8"_s);
    QCOMPARE(log.events.last(), u"STATE IDLE"_s);
}

void TestNetLines::openFailures_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    // A port nothing listens on refuses.
    const QString port = QString::number(freePort());
    QTest::newRow("refused") << u"fritzbox://127.0.0.1:"_s + port << u"connection refused"_s;
    QTest::newRow("refused, NCID") << u"ncid://127.0.0.1:"_s + port << u"connection refused"_s;
    // Names under .invalid never resolve.
    QTest::newRow("no such host") << u"ncid://no-such-host.invalid"_s
                                  << u"host not found: no-such-host.invalid"_s;
    // "b" is no port number, so the name is no line address at all.
    QTest::newRow("not an address")
        << u"fritzbox://a:b"_s << u"not a line address: fritzbox://a:b"_s;
}

void TestNetLines::openFailures()
{
    QFETCH(QString, line);
    QFETCH(QString, message);
    TamTapiPro tapi;
    tapi.setLineName(line);
    QString error;
    // A failing open throws; if it threw nothing, error stays empty and the check below fails.
    try {
        tapi.setLineOpen(true);
    } catch (const ETapiError& e) {
        error = e.message();
    }
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY(!tapi.LineOpen());
    // After a failed open the line has capability 0, and its refusal gives the same cause as the
    // exception.
    QCOMPARE(tapi.LineCapability(), 0);
    QVERIFY2(tapi.LineRefusal().startsWith(message), qPrintable(tapi.LineRefusal()));
    QVERIFY(!tapi.LineBusy());
}

void TestNetLines::sourceThatComesLater()
{
    const quint16 port = freePort();
    const QString url = QStringLiteral("fritzbox://127.0.0.1:%1").arg(port);

    // Opening fails, and the source is looked for until it answers.
    TamTapiPro tapi;
    // Short delays so the search reaches two attempts quickly.
    tapi.networkLine()->setBackoff(20, 100);
    EventLog log(tapi);
    QSignalSpy restored(&tapi, &TamTapiPro::lineRestored);
    QSignalSpy attempts(tapi.networkLine(), &NetworkLine::reconnecting);
    tapi.setLineName(url);
    // Opening throws, but the line keeps looking for the source in the background.
    QVERIFY_THROWS_EXCEPTION(ETapiError, tapi.setLineOpen(true));
    QVERIFY(!tapi.LineOpen());
    // The source is only started once at least two attempts have failed.
    QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 2, 10000);
    auto source = startSource(QStringLiteral("fritzbox"), port);
    QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 10000);
    QVERIFY(tapi.LineOpen());
    source->command("call 0301234567");
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 10000);
    QVERIFY(log.faults.isEmpty());

    // Closing the line stops the search.
    source->kill();
    // A second control on the same address, now dead, to show that closing stops the search.
    TamTapiPro other;
    other.networkLine()->setBackoff(20, 20);
    QSignalSpy otherAttempts(other.networkLine(), &NetworkLine::reconnecting);
    other.setLineName(url);
    QVERIFY_THROWS_EXCEPTION(ETapiError, other.setLineOpen(true));
    QTRY_VERIFY_WITH_TIMEOUT(!otherAttempts.isEmpty(), 10000);
    other.setLineOpen(false);
    const qsizetype count = otherAttempts.size();
    // 200 is ten times the retry delay; no attempt may come in that time.
    QTest::qWait(200);
    QCOMPARE(otherAttempts.size(), count);
}

void TestNetLines::silentNcidServerTimesOut()
{
    // It takes the connection and never greets: no NCID server. The probe gives up
    // within its second; opening waits its longer time and says why.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TamTapiPro tapi;
    tapi.setLineName(QStringLiteral("ncid://127.0.0.1:%1").arg(silent.serverPort()));
    // Reading the capability probes the address: this server takes the connection but sends no
    // greeting, and the refusal says so.
    QCOMPARE(tapi.LineCapability(), 0);
    QVERIFY2(tapi.LineRefusal().contains(QLatin1String("no NCID server")),
             qPrintable(tapi.LineRefusal()));
    QVERIFY_THROWS_EXCEPTION(ETapiError, tapi.setLineOpen(true));

    // One that greets with something else is refused at once.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost));
    // Each connection gets a greeting of another protocol. The lambda holds other by reference,
    // and other lives to the end of the test.
    connect(&other, &QTcpServer::newConnection, this,
            [&other] { other.nextPendingConnection()->write("SSH-2.0-OpenSSH\r\n"); });
    // Setting a new name probes again, and this refusal names the greeting.
    tapi.setLineName(QStringLiteral("ncid://127.0.0.1:%1").arg(other.serverPort()));
    QCOMPARE(tapi.LineCapability(), 0);
    QVERIFY2(tapi.LineRefusal().contains(QLatin1String("not a 200 greeting")),
             qPrintable(tapi.LineRefusal()));
}

void TestNetLines::backoffDoublesToItsLimit()
{
    auto source = startSource(QStringLiteral("fritzbox"));
    TamTapiPro tapi;
    NetworkLine* line = tapi.networkLine();
    // Starting at 20, each delay doubles until it reaches 160.
    line->setBackoff(20, 160);
    QSignalSpy delays(line, &NetworkLine::reconnecting);
    QSignalSpy faults(&tapi, &TamTapiPro::lineFault);
    tapi.setLineName(source->path());
    tapi.setLineOpen(true);
    source->kill();
    // The first six delays show the doubling and the stop at the limit.
    QTRY_VERIFY_WITH_TIMEOUT(delays.size() >= 6, 20000);
    QList<int> got;
    for (const QList<QVariant>& args : delays.mid(0, 6))
        got << args[0].toInt();
    // 20, 40, 80, 160, then 160 each time: 160 is the limit.
    QCOMPARE(got, QList<int>({20, 40, 80, 160, 160, 160}));
    // Attempts that fail are no news: the drop is told once.
    QCOMPARE(faults.size(), 1);
    // Closing the line stops the retries: no delay may be reported in the 400 after it.
    tapi.setLineOpen(false);
    const qsizetype attempts = delays.size();
    QTest::qWait(400);
    QCOMPARE(delays.size(), attempts);
}

void TestNetLines::listedWhenConfigured()
{
    auto source = startSource(QStringLiteral("ncid"));
    // The configured device is written into the settings before the control is made, which then
    // lists it among its line devices.
    WriteSetting(QStringLiteral("Modem"), source->path());
    TamTapiPro tapi;
    QStringList names;
    for (int i = 0; i < tapi.LineDeviceCount(); ++i)
        names << tapi.GetLineName(i);
    QVERIFY2(names.contains(source->path()), qPrintable(names.join(QLatin1Char(','))));
    tapi.setLineName(source->path());
    // The reachable source has capability 1.
    QCOMPARE(tapi.LineCapability(), 1);
    source->kill();
    // Setting the name again probes the address again; the killed source now refuses.
    tapi.setLineName(source->path());
    QCOMPARE(tapi.LineCapability(), 0);
    QVERIFY2(tapi.LineRefusal().contains(QLatin1String("refused")), qPrintable(tapi.LineRefusal()));
}

// The tests show no window, so no GUI application is made.
QTEST_GUILESS_MAIN(TestNetLines)
#include "tst_netlines.moc"
