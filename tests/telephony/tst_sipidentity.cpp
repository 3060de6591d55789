// The SIP line's own reading of SIP text: who calls (P-Asserted-Identity, Remote-Party-ID,
// From, withheld callers, the number called), whether a CANCEL means answered elsewhere,
// and the line names of SIP accounts. The line itself runs against kamailio and sipp in
// test_sipline.sh.
#include "telephony/SipIdentity.h"
#include "telephony/SipLine.h"

#include <QtTest>

using Caller = SipIdentity::Caller;
// Each type used as a data column must be a registered metatype, or QTest::addColumn and QFETCH
// cannot carry it in the row's QVariant.
Q_DECLARE_METATYPE(SipIdentity::Headers)
Q_DECLARE_METATYPE(SipIdentity::Caller)

namespace {

// Builds the headers of one INVITE. Asserted identity, Remote-Party-ID and Privacy default to
// empty, so a row only sets what it tests. The default To carries the same number that caller()
// expects as called. The Request-URI is fixed, so a row whose To has no user expects its user
// "alice" as the called party.
SipIdentity::Headers headers(const char* from, const char* pai = "", const char* rpid = "",
                             const char* privacy = "",
                             const char* to = "<sip:+49301234711@provider.example>")
{
    SipIdentity::Headers h;
    h.from = from;
    h.pAssertedIdentity = pai;
    h.remotePartyId = rpid;
    h.privacy = privacy;
    h.to = to;
    h.requestUri = "sip:alice@192.0.2.7:5060";
    return h;
}

// Expected result for a row; withheld defaults to false and called to the default To number of
// headers(), so most rows name only number and name.
Caller caller(const char* number, const char* name, bool withheld = false,
              const char* called = "+49301234711")
{
    return Caller{QString::fromUtf8(number), QString::fromUtf8(name), withheld,
                  QString::fromUtf8(called)};
}

} // namespace

class TestSipIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callerOf_data()
    {
        QTest::addColumn<SipIdentity::Headers>("in");
        QTest::addColumn<Caller>("expected");
        // The asserted identity decides even when From names a different number, and its display
        // name becomes the name.
        QTest::newRow("asserted identity over From")
            << headers("\"Spoofed\" <sip:999@evil.example>;tag=1",
                       "\"Anna Schmidt\" <sip:+4930123456@provider.example;user=phone>")
            << caller("+4930123456", "Anna Schmidt");
        // With a sip and a tel URI asserted, the number comes from the tel one with its dashes
        // removed, "+49-30-123456" giving "+4930123456", and the sip user "anna", not being a
        // number, becomes the name.
        QTest::newRow("asserted sip and tel URIs: the number of either, the user as name")
            << headers("<sip:anna@pbx>;tag=1", "<sip:anna@pbx>, <tel:+49-30-123456>")
            << caller("+4930123456", "anna");
        // From lends its display name only when its user equals the asserted number; the next row,
        // with From on 999, leaves the name empty.
        QTest::newRow("asserted without a name takes From's for the same number")
            << headers("\"Anna\" <sip:0301234@pbx>;tag=1", "<sip:0301234@pbx>")
            << caller("0301234", "Anna");
        QTest::newRow("asserted without a name, From names another number")
            << headers("\"Spoofed\" <sip:999@pbx>;tag=1", "<sip:0301234@pbx>")
            << caller("0301234", "");
        // Of the two Remote-Party-ID entries, only the one with party=calling is used; the
        // backslash-escaped quotes inside its quoted name come back as plain quotes.
        QTest::newRow("Remote-Party-ID, the calling party")
            << headers("<sip:999@pbx>;tag=1", "",
                       "\"Called\" <sip:4711@pbx>;party=called, \"Carl \\\"C\\\" Berg\" "
                       "<sip:0302223333@pbx>;party=calling;screen=yes")
            << caller("0302223333", "Carl \"C\" Berg");
        // privacy=full hides number and name and marks the caller withheld; privacy=name in the
        // next row hides only the name.
        QTest::newRow("Remote-Party-ID privacy=full")
            << headers("<sip:999@pbx>;tag=1", "", "\"X\" <sip:0302223333@pbx>;privacy=full")
            << caller("", "", true);
        QTest::newRow("Remote-Party-ID privacy=name")
            << headers("<sip:999@pbx>;tag=1", "", "\"X\" <sip:0302223333@pbx>;privacy=name")
            << caller("0302223333", "");
        // An unquoted display name is taken whole, and the separators are stripped: "030-765.4321"
        // gives "0307654321".
        QTest::newRow("From only, name as a token, visual separators")
            << headers("Bernd Maier <sip:030-765.4321@pbx>;tag=77")
            << caller("0307654321", "Bernd Maier");
        // Without angle brackets the ";tag" still ends the URI, and "**611" is kept as it is as a
        // number.
        QTest::newRow("From as a bare URI, compact params")
            << headers("sip:**611@pbx;tag=1") << caller("**611", "");
        QTest::newRow("a user that is a name names the caller")
            << headers("<sip:alice@example.org>;tag=1") << caller("", "alice");
        QTest::newRow("percent-encoded user")
            << headers("<sip:%2B4930123@pbx>;tag=1") << caller("+4930123", "");
        // The host anonymous.invalid alone marks a withheld caller, and the next row shows a
        // numeric user does not change that.
        QTest::newRow("anonymous")
            << headers("\"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=1")
            << caller("", "", true);
        QTest::newRow("anonymous host only")
            << headers("<sip:0301234@anonymous.invalid>;tag=1") << caller("", "", true);
        // A Privacy value of id withholds even the asserted number.
        QTest::newRow("Privacy: id hides an asserted number")
            << headers("<sip:anonymous@anonymous.invalid>;tag=1", "<sip:+4930123@pbx>", "", "id")
            << caller("", "", true);
        QTest::newRow("Privacy: none hides nothing")
            << headers("\"A\" <sip:0301@pbx>;tag=1", "", "", "none") << caller("0301", "A");
        QTest::newRow("To without a user: the Request-URI's")
            << headers("<sip:0301@pbx>;tag=1", "", "", "", "<sip:pbx.example>")
            << caller("0301", "", false, "alice");
        // The 0x01 byte is dropped and the name cut: "Ev\x01il " plus 200 x's comes out as "Evil "
        // plus 55 x's, 60 characters.
        QTest::newRow("control characters and a long name")
            << headers(QByteArray("\"Ev\x01il " + QByteArray(200, 'x') + "\" <sip:0301@pbx>")
                           .constData())
            << caller("0301", QByteArray("Evil " + QByteArray(55, 'x')).constData());
        // From, asserted identity, Remote-Party-ID and Privacy are all malformed; the result must
        // be empty and not withheld.
        QTest::newRow("garbage") << headers("<<<\"\\", ">>>;;,,", "\"", ";;;")
                                 << caller("", "", false);
    }
    void callerOf()
    {
        QFETCH(SipIdentity::Headers, in);
        QFETCH(Caller, expected);
        const Caller got = SipIdentity::callerOf(in);
        QCOMPARE(got.number, expected.number);
        QCOMPARE(got.name, expected.name);
        QCOMPARE(got.withheld, expected.withheld);
        // For the "garbage" row only number, name and withheld are compared.
        if (!QTest::currentDataTag() || QByteArray(QTest::currentDataTag()) != "garbage")
            QCOMPARE(got.called, expected.called);
    }

    void answeredElsewhere_data()
    {
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<bool>("answered");
        // A Reason header whose SIP cause is 200 means the call was answered elsewhere.
        QTest::newRow("kamailio") << QByteArray("SIP;cause=200;text=\"Call completed elsewhere\"")
                                  << true;
        // The protocol token matches regardless of case, and spaces may surround ';' and '='.
        QTest::newRow("spaces, case") << QByteArray("sip ; Cause = 200") << true;
        // Any entry of the comma list counts, not just the first.
        QTest::newRow("after Q.850") << QByteArray("Q.850;cause=16, SIP;cause=200") << true;
        QTest::newRow("Q.850 200 is not SIP") << QByteArray("Q.850;cause=200") << false;
        QTest::newRow("busy") << QByteArray("SIP;cause=486;text=\"Busy Here\"") << false;
        // A cause=200 inside a quoted text value is not a cause parameter.
        QTest::newRow("quoted text holding cause=200")
            << QByteArray("SIP;text=\";cause=200\"") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void answeredElsewhere()
    {
        QFETCH(QByteArray, reason);
        QFETCH(bool, answered);
        QCOMPARE(SipIdentity::answeredElsewhere(reason), answered);
    }

    // The name is trimmed, scheme, host and transport are lowercased, udp is the default
    // transport, and the port defaults to 5060, or 5061 with tls.
    void lineNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url"); // empty: refused
        QTest::newRow("home PBX") << u"sip:620@fritz.box"_qs
                                  << u"sip:620@fritz.box:5060;transport=udp"_qs;
        QTest::newRow("port, tcp, case") << u" SIP:alice@PBX.Example:5080;Transport=TCP "_qs
                                         << u"sip:alice@pbx.example:5080;transport=tcp"_qs;
        QTest::newRow("tls default port")
            << u"sip:4930123@sip.provider.example;transport=tls"_qs
            << u"sip:4930123@sip.provider.example:5061;transport=tls"_qs;
        QTest::newRow("IPv6") << u"sip:a@[2001:db8::1]:5062"_qs
                              << u"sip:a@[2001:db8::1]:5062;transport=udp"_qs;
        QTest::newRow("no user") << u"sip:pbx.example"_qs << QString();
        QTest::newRow("password in the name") << u"sip:alice:secret@pbx"_qs << QString();
        QTest::newRow("port 0") << u"sip:a@pbx:0"_qs << QString();
        QTest::newRow("port too big") << u"sip:a@pbx:70000"_qs << QString();
        QTest::newRow("unknown parameter") << u"sip:a@pbx;transport=sctp"_qs << QString();
        QTest::newRow("bad host") << u"sip:a@pb x"_qs << QString();
        QTest::newRow("not IPv6 in brackets") << u"sip:a@[pbx]"_qs << QString();
        QTest::newRow("space in user") << u"sip:a b@pbx"_qs << QString();
    }
    void lineNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QString error;
        // addressOf returns no address for a refused name and writes the reason into error.
        const std::optional<SipLine::Address> address = SipLine::addressOf(name, &error);
        QCOMPARE(address ? address->url() : QString(), url);
        // Every refusal tells the user the expected form.
        if (!address)
            QVERIFY2(error.contains(u"sip:USER@REGISTRAR"_qs), qPrintable(error));
        // isSipName holds for every row, the refused ones too, so it only tells SIP names from
        // other line names and does not check them.
        QVERIFY(SipLine::isSipName(name));
    }
};

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSipIdentity)
#include "tst_sipidentity.moc"
