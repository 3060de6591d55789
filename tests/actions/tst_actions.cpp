/*
 * Exercises the call actions in-process under QtTest: expanding caller facts into each template
 * context, reading [Action] sections from the settings file, program actions under time, output
 * and queue limits, HTTP actions and their retry rules, and which call events fire which actions.
 * init removes the settings file before every test, so each settings test writes its own. Program
 * and HTTP tests wait on the finished signal with QSignalSpy and read the log through LogLines.
 * HttpTestServer keeps each raw request, so the tests can count tries and compare the paths that
 * were asked for.
 */
#include "HttpTestServer.h"
#include "LogLines.h"

#include "actions/ActionDefinition.h"
#include "actions/ActionTemplate.h"
#include "actions/CallActions.h"
#include "actions/HttpActions.h"
#include "actions/ProgramActions.h"
#include "settings/Settings.h"
#include "store/ProfileFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>

/**
 * The call actions without a daemon: caller text in every place a template puts it, the
 * settings of an action as a person writes them, a program past its time limit and the
 * HTTP answers that are tried again and those that are not.
 */
class TestActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Removing the file before each test means settings and eventsFireTheirActions see only the
    // sections they write themselves.
    void init() { QFile::remove(SettingsFilePath()); }
    void hostileNames_data();
    void hostileNames();
    void placeholders_data();
    void placeholders();
    void settings_data();
    void settings();
    void programPastItsTime();
    void programOutputIsBounded();
    void answersTriedAgainOrNot();
    void eventsFireTheirActions();
    void queuesAreBounded();

private:
    // Only the name varies. The fixed number "555-123-4567" is what the http settings row expects
    // to see in its expanded URL.
    static CallFacts named(const QString& name)
    {
        CallFacts f;
        f.name = name;
        f.number = QStringLiteral("555-123-4567");
        f.event = QStringLiteral("incoming");
        return f;
    }
};

void TestActions::hostileNames_data()
{
    // Each row holds one name and the forms the Argument, Json, Url/Form and Header contexts must
    // turn it into.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("valid"); // the name as any place gets it back
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("header");

    // Lone surrogates come back as U+FFFD in every context, and URL encoding writes it as
    // %EF%BF%BD.
    const QString fffd(QChar(QChar::ReplacementCharacter));
    QTest::newRow("quotes") << QStringLiteral("O\"Brien 'Jr'") << QStringLiteral("O\"Brien 'Jr'")
                            << QStringLiteral("O\\\"Brien 'Jr'")
                            << QStringLiteral("O%22Brien%20%27Jr%27")
                            << QStringLiteral("O\"Brien 'Jr'");
    QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\") << QStringLiteral("a\\b\\\\")
                                 << QStringLiteral("a\\\\b\\\\\\\\")
                                 << QStringLiteral("a%5Cb%5C%5C") << QStringLiteral("a\\b\\\\");
    QTest::newRow("command substitution")
        << QStringLiteral("$(rm -rf ~) `id`") << QStringLiteral("$(rm -rf ~) `id`")
        << QStringLiteral("$(rm -rf ~) `id`") << QStringLiteral("%24%28rm%20-rf%20~%29%20%60id%60")
        << QStringLiteral("$(rm -rf ~) `id`");
    // Each context treats CR and LF differently. Header drops them entirely, so the name stays one
    // line: "AX-Injected: 1B". Json escapes them as \r\n, and Url percent-encodes them as %0D%0A.
    QTest::newRow("CR LF") << QStringLiteral("A\r\nX-Injected: 1\r\n\r\nB")
                           << QStringLiteral("A\r\nX-Injected: 1\r\n\r\nB")
                           << QStringLiteral("A\\r\\nX-Injected: 1\\r\\n\\r\\nB")
                           << QStringLiteral("A%0D%0AX-Injected%3A%201%0D%0A%0D%0AB")
                           << QStringLiteral("AX-Injected: 1B");
    // Url encodes every delimiter, including '%' itself as %25, while Json passes them through
    // unchanged.
    QTest::newRow("URL delimiters")
        << QStringLiteral("a&b=c#d?e/f+g%h") << QStringLiteral("a&b=c#d?e/f+g%h")
        << QStringLiteral("a&b=c#d?e/f+g%h") << QStringLiteral("a%26b%3Dc%23d%3Fe%2Ff%2Bg%25h")
        << QStringLiteral("a&b=c#d?e/f+g%h");
    QTest::newRow("lone surrogates") << QStringLiteral("x") + QChar(char16_t(0xd800)) +
                                            QStringLiteral("y") + QChar(char16_t(0xdc00))
                                     << QStringLiteral("x") + fffd + QStringLiteral("y") + fffd
                                     << QStringLiteral("x") + fffd + QStringLiteral("y") + fffd
                                     << QStringLiteral("x%EF%BF%BDy%EF%BF%BD")
                                     << QStringLiteral("x") + fffd + QStringLiteral("y") + fffd;
    // Every context drops the NUL. Argument keeps \x01, \x7f and \x9b. Json escapes \x01, \x7f and
    // the tab but leaves \x9b raw. Url encodes all of them, with \x9b as UTF-8 %C2%9B. Header
    // drops every control, the tab included, leaving "abcde".
    QTest::newRow("controls and NUL")
        << QString::fromUtf16(u"a\x01"
                              "b\x7f"
                              "c\x9b"
                              "d") +
               QChar(0) + QStringLiteral("e\t")
        << QString::fromUtf16(u"a\x01"
                              "b\x7f"
                              "c\x9b"
                              "de\t")
        << QString::fromUtf16(u"a\\u0001b\\u007fc\x9b"
                              "de\\t")
        << QStringLiteral("a%01b%7Fc%C2%9Bde%09") << QStringLiteral("abcde");
    QTest::newRow("line separator")
        << QString::fromUtf16(u"a\u2028b") << QString::fromUtf16(u"a\u2028b")
        << QStringLiteral("a\\u2028b") << QStringLiteral("a%E2%80%A8b")
        << QString::fromUtf16(u"a\u2028b");
    // A character outside the BMP stays whole in Json and is UTF-8 percent-encoded by Url; the
    // surrogate pair is never split.
    QTest::newRow("beyond the BMP") << QString::fromUtf16(u"M\xfcller \U0001F4DE")
                                    << QString::fromUtf16(u"M\xfcller \U0001F4DE")
                                    << QString::fromUtf16(u"M\xfcller \U0001F4DE")
                                    << QStringLiteral("M%C3%BCller%20%F0%9F%93%9E")
                                    << QString::fromUtf16(u"M\xfcller \U0001F4DE");
}

void TestActions::hostileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, valid);
    QFETCH(QString, json);
    QFETCH(QString, url);
    QFETCH(QString, header);
    using ActionTemplate::Context;
    const CallFacts facts = named(name);

    // Form must give the same text as Url, so the Url column is checked twice.
    QCOMPARE(ActionTemplate::expand(QStringLiteral("{name}"), facts, Context::Argument), valid);
    QCOMPARE(ActionTemplate::expand(QStringLiteral("{name}"), facts, Context::Json), json);
    QCOMPARE(ActionTemplate::expand(QStringLiteral("{name}"), facts, Context::Url), url);
    QCOMPARE(ActionTemplate::expand(QStringLiteral("{name}"), facts, Context::Form), url);
    QCOMPARE(ActionTemplate::expand(QStringLiteral("{name}"), facts, Context::Header), header);

    // A JSON body stays one object with the name in its field; nothing else gets in.
    const QByteArray body =
        ActionTemplate::expand(QStringLiteral("{\"text\": \"{name}\", \"n\": \"{number}\"}"), facts,
                               Context::Json)
            .toUtf8();
    // On a parse failure, the expanded body itself is the message shown.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, body.constData());
    // keys() comes back sorted, so "n" precedes "text". Exactly these two keys means the name
    // could not end its string and add fields.
    QCOMPARE(doc.object().keys(), (QStringList{QStringLiteral("n"), QStringLiteral("text")}));
    QCOMPARE(doc.object().value(QStringLiteral("text")).toString(), valid);

    // An address keeps its path and its one query item; the name comes back whole.
    const QUrl address(ActionTemplate::expand(QStringLiteral("https://h.example/p/{name}?q={name}"),
                                              facts, Context::Url),
                       QUrl::TolerantMode);
    // TolerantMode is what the address must survive, and the host must still be h.example.
    QVERIFY(address.isValid());
    QCOMPARE(address.host(), QStringLiteral("h.example"));
    // A '#' in the name must not have started a fragment.
    QVERIFY(!address.hasFragment());
    const QUrlQuery query(address);
    // A single query item means the '&' and '=' in the name did not split it.
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
    QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), valid);
    // Decoded, the path ends with the whole name, so a '/' or '?' in it stayed inside the last
    // segment.
    QCOMPARE(address.path(QUrl::FullyDecoded), QStringLiteral("/p/") + valid);

    // The environment carries the facts raw but valid.
    const auto env = facts.environment();
    // The variable is looked up by name. Its value must equal the valid column: surrogates are
    // replaced, but controls that Header would drop are kept.
    const auto found = std::find_if(env.begin(), env.end(), [](const auto& e) {
        return e.first == QLatin1String("RINGTELL_NAME");
    });
    QVERIFY(found != env.end());
    QCOMPARE(found->second, valid);
}

void TestActions::placeholders_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("expanded");
    // {name} takes the stored name trimmed ("ANN "), not the directory name. {line} takes the line
    // label, not the device path. {event} is the string given to CallFacts::of.
    QTest::newRow("every name")
        << QStringLiteral("{event}|{number}|{digits}|{name}|{line}|{duration}|{known}")
        << QStringLiteral("missed|555-123-4567|5551234567|ANN|ttyACM0|42|1");
    // Placeholder names match regardless of letter case.
    QTest::newRow("letter case") << QStringLiteral("{Name} {NUMBER}")
                                 << QStringLiteral("ANN 555-123-4567");
    // Unknown names and a brace that never closes are left exactly as written.
    QTest::newRow("unknown and open braces")
        << QStringLiteral("{\"a\": {x}, {name") << QStringLiteral("{\"a\": {x}, {name");
    // Only the innermost {name} is replaced; the outer braces stay as text.
    QTest::newRow("brace before a placeholder")
        << QStringLiteral("{{name}}") << QStringLiteral("{ANN}");
}

void TestActions::placeholders()
{
    QFETCH(QString, templ);
    QFETCH(QString, expanded);
    TCall call;
    call.number = QStringLiteral("555-123-4567");
    call.digits = QStringLiteral("5551234567");
    call.name = QStringLiteral("A DIRECTORY NAME");
    call.storedName = QStringLiteral("ANN ");
    call.line = QStringLiteral("/dev/ttyACM0");
    call.lineLabel = QStringLiteral("ttyACM0");
    call.durationSeconds = 42;
    // An offset of 3600 seconds is why the formatted time below ends in +01:00.
    call.time = QDateTime(QDate(2026, 12, 18), QTime(8, 5, 9), QTimeZone(3600));
    const CallFacts facts = CallFacts::of(call, QStringLiteral("missed"));
    QCOMPARE(facts.time, QStringLiteral("2026-12-18T08:05:09+01:00"));
    QCOMPARE(ActionTemplate::expand(templ, facts, ActionTemplate::Context::Text), expanded);

    // A withheld number is told as such, never as digits.
    call.withheld = true;
    // With withheld set, the number becomes the word BLOCKED and digits becomes empty.
    QCOMPARE(CallFacts::of(call, QStringLiteral("incoming")).number, QStringLiteral("BLOCKED"));
    QCOMPARE(CallFacts::of(call, QStringLiteral("incoming")).digits, QString());
}

void TestActions::settings_data()
{
    QTest::addColumn<QString>("section"); // the lines of [Action a]
    QTest::addColumn<QString>("problem"); // empty: accepted

    // Argument2="" yields an empty argument. Argument4 is ignored because Argument3 is missing.
    // Events are trimmed and matched regardless of case, so " Missed , blocked" gives
    // Missed|Blocked.
    QTest::newRow("program") << QStringLiteral("Kind=Program\nProgram=/bin/true\nArgument1={name}\n"
                                               "Argument2=\"\"\nArgument4=after a gap\n"
                                               "Events= Missed , blocked\nTimeout=5")
                             << QString();
    // Kind is matched without case. With no Method the action uses POST, and with no Events it
    // fires on Incoming only. Retries=0 is accepted.
    QTest::newRow("http") << QStringLiteral("Kind=http\nURL=https://api.example/bot{number}/send\n"
                                            "Header1=Authorization: Bearer x\nBody=a={name}\n"
                                            "BodyType=form\nRetries=0")
                          << QString();
    QTest::newRow("no kind") << QStringLiteral("Program=/bin/true")
                             << QStringLiteral("Kind must be program or http");
    QTest::newRow("unknown event")
        << QStringLiteral("Kind=program\nProgram=x\nEvents=incoming,rang")
        << QStringLiteral("unknown event \"rang\" (incoming, missed, answered, blocked)");
    QTest::newRow("no program") << QStringLiteral("Kind=program")
                                << QStringLiteral("Program is missing");
    QTest::newRow("timeout") << QStringLiteral("Kind=program\nProgram=x\nTimeout=0")
                             << QStringLiteral("Timeout must be 1 to 3600 seconds");
    QTest::newRow("file address") << QStringLiteral("Kind=http\nURL=file:///etc/passwd")
                                  << QStringLiteral("URL must be an http:// or https:// address");
    // After placeholders the host is empty, so an address whose host is only a placeholder is
    // refused.
    QTest::newRow("no host") << QStringLiteral("Kind=http\nURL=http://{name}/")
                             << QStringLiteral("URL must be an http:// or https:// address");
    QTest::newRow("header") << QStringLiteral("Kind=http\nURL=http://h/\nHeader1=no colon")
                            << QStringLiteral("a Header must read NAME: VALUE");
    // A method with a space and a path in it is refused.
    QTest::newRow("method") << QStringLiteral("Kind=http\nURL=http://h/\nMethod=GET /x")
                            << QStringLiteral("Method is no HTTP method");
    QTest::newRow("retries") << QStringLiteral("Kind=http\nURL=http://h/\nRetries=many")
                             << QStringLiteral("Retries must be 0 to 10");
    QTest::newRow("body type") << QStringLiteral("Kind=http\nURL=http://h/\nBodyType=xml")
                               << QStringLiteral("BodyType must be json, form or text");
}

void TestActions::settings()
{
    QFETCH(QString, section);
    QFETCH(QString, problem);
    QFile file(SettingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The [Settings] and [Other] sections around the action check that only "Action" sections are
    // read; Kind=x under [Other] must cause no error.
    file.write("[Settings]\nMode=0\n[Action a]\n" + section.toUtf8() + "\n[Other]\nKind=x\n");
    file.close();

    QStringList errors;
    const QList<ActionDefinition> actions = ActionDefinition::readAll(errors);
    // A refused action is left out of the list entirely, and its only error reads "Action a: "
    // followed by the problem.
    if (!problem.isEmpty()) {
        QVERIFY(actions.isEmpty());
        QCOMPARE(errors, QStringList{QStringLiteral("Action a: ") + problem});
        return;
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(actions.size(), 1);
    const ActionDefinition& a = actions.first();
    QCOMPARE(a.name, QStringLiteral("a"));
    if (a.kind == ActionDefinition::Kind::Program) {
        QCOMPARE(a.arguments, (QStringList{QStringLiteral("{name}"), QString()}));
        QCOMPARE(a.events, unsigned(ActionDefinition::Missed | ActionDefinition::Blocked));
        QCOMPARE(a.timeoutSeconds, 5);
    } else {
        QCOMPARE(a.method, QStringLiteral("POST"));
        QCOMPARE(a.events, unsigned(ActionDefinition::Incoming));
        QCOMPARE(a.retries, 0);
        // The URL keeps {number} as given, while the form body encodes the '&' of "A&B" as %26.
        const HttpActions::Request r = CallActions::requestFor(a, named(QStringLiteral("A&B")));
        QCOMPARE(r.url.toEncoded(), QByteArray("https://api.example/bot555-123-4567/send"));
        QCOMPARE(r.body, QByteArray("a=A%26B"));
        // BodyType=form adds the form content type. Header1 is split at its colon, and its value
        // is trimmed.
        QVERIFY(r.headers.contains({"Content-Type", "application/x-www-form-urlencoded"}));
        QVERIFY(r.headers.contains({"Authorization", "Bearer x"}));
    }
}

void TestActions::programPastItsTime()
{
    // The program leaves a child behind; the time limit ends both.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("child"));
    ProgramActions programs;
    QSignalSpy finished(&programs, &ProgramActions::finished);
    // sh runs the script with "sh" as $0 and pidFile as $1. The script starts sleep 600 in the
    // background, writes its pid to the file and waits. The timeout is 1 second.
    programs.run({QStringLiteral("slow"),
                  QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $! >\"$1\"; wait"),
                   QStringLiteral("sh"), pidFile},
                  {},
                  1});
    // The program counts as running right after run returns.
    QCOMPARE(programs.running(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QVERIFY(LogLines().contains(QStringLiteral("Action slow: program stopped after 1 s")));
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t child = f.readAll().trimmed().toInt();
    QVERIFY(child > 0);
    // Killed; what is left at most is a zombie waiting for whoever adopted it.
    QTRY_VERIFY_WITH_TIMEOUT(
        ::kill(child, 0) != 0 ||
            [child] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
                return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
            }(),
        30000);
}

void TestActions::programOutputIsBounded()
{
    ProgramActions programs;
    QSignalSpy finished(&programs, &ProgramActions::finished);
    // A flood of lines, one line longer than any kept, and a last line without an end.
    programs.run(
        {QStringLiteral("chatty"),
         QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"), QStringLiteral("printf 'line %s\\n' $(seq 1 5000); exit 3")},
         {},
         30});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    const QStringList lines = LogLines().filter(QStringLiteral("Action chatty: "));
    QCOMPARE(lines.first(), QStringLiteral("Action chatty: line 1"));
    // Exactly MaxLogLines output lines are logged, followed by a "more output left out" marker,
    // and the exit code line comes last.
    QCOMPARE(lines.filter(QStringLiteral("Action chatty: line ")).size(),
             ProgramActions::MaxLogLines);
    QVERIFY(lines.contains(QStringLiteral("Action chatty: more output left out")));
    QCOMPARE(lines.last(), QStringLiteral("Action chatty: program ended with exit code 3"));

    // A program that is not there is told, and its place is free again.
    programs.setLimit(1);
    programs.run({QStringLiteral("missing"), QStringLiteral("/nonexistent/program"), {}, {}, 5});
    programs.run({QStringLiteral("next"), QStringLiteral("/bin/true"), {}, {}, 5});
    // Three finished signals (chatty, missing, next) show that a program that fails to start still
    // finishes and frees its place.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 30000);
    QVERIFY(!LogLines()
                 .filter(QStringLiteral("Action missing: cannot start /nonexistent/program"))
                 .isEmpty());
    QVERIFY(LogLines().contains(QStringLiteral("Action next: program done")));
}

void TestActions::answersTriedAgainOrNot()
{
    HttpTestServer server;
    server.status("/gone", 404, "Not Found");
    server.status("/busy", 429, "Too Many Requests");
    server.hang("/hangs");
    HttpActions http;
    QSignalSpy finished(&http, &HttpActions::finished);
    // Every request gets a 1 second timeout and the given retry count. The key item in its query
    // must never appear in the log, as the last check confirms.
    const auto request = [&](const QString& action, const char* path, int retries) {
        return HttpActions::Request{
            action, "POST", QUrl(server.url(QLatin1String(path) + QStringLiteral("?key=SECRET"))),
            {},     "{}",   1,
            retries};
    };
    http.send(request(QStringLiteral("gone"), "/gone", 3));
    http.send(request(QStringLiteral("busy"), "/busy", 1));
    http.send(request(QStringLiteral("hangs"), "/hangs", 1));
    // All three requests are in hand right after send, before any answer.
    QCOMPARE(http.inHand(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 60000);
    QCOMPARE(http.inHand(), 0);
    // The second signal argument is false for all three requests, so each counts as failed.
    for (const QList<QVariant>& f : finished)
        QCOMPARE(f.at(1).toBool(), false);

    const auto tries = [&](const char* path) {
        return std::count_if(server.requests.begin(), server.requests.end(),
                             [&](const QByteArray& r) { return r.contains(path); });
    };
    // A 404 ends at one try despite three retries. 429 and a timeout take retries+1 tries, so 2
    // with retries 1.
    QCOMPARE(tries("/gone"), 1);  // a 4xx is final
    QCOMPARE(tries("/busy"), 2);  // 429 is tried again
    QCOMPARE(tries("/hangs"), 2); // so is a try past its time
    const QStringList log = LogLines();
    QVERIFY(log.contains(
        QStringLiteral("Action gone: %1 answered 404; not tried again").arg(server.address())));
    QVERIFY(log.contains(QStringLiteral("Action busy: %1 answered 429; given up after 2 tries")
                             .arg(server.address())));
    QVERIFY(
        log.contains(QStringLiteral("Action hangs: %1: no answer within 1 s; trying again in 1 s")
                         .arg(server.address())));
    QVERIFY(log.filter(QStringLiteral("SECRET")).isEmpty());
}

void TestActions::eventsFireTheirActions()
{
    HttpTestServer server;
    QFile file(SettingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file gets four actions, one per event. Each URL path is the event's name, and the query
    // reports digits, duration and event.
    for (const char* event : {"incoming", "missed", "answered", "blocked"})
        file.write(QByteArray("[Action ") + event + "]\nKind=http\nEvents=" + event +
                   "\nURL=" + server.url(QStringLiteral("/")).toUtf8() + event +
                   "?n={digits}&d={duration}&e={event}\n");
    file.close();
    CallActions actions;
    TAppSettings settings;
    // start returns an empty string when every action was read without a problem.
    QCOMPARE(actions.start(settings), QString());
    QCOMPARE(actions.actions().size(), 4);

    TCall call;
    call.id = 1;
    call.number = QStringLiteral("555-000-0001");
    call.digits = QStringLiteral("5550000001");
    call.time = QDateTime::currentDateTime();
    actions.sendCall(call);
    // Nothing is done while the call is being handed on: the work waits for the event loop.
    QCOMPARE(actions.requests().inHand(), 0);
    // Sending the same call id again must not fire incoming a second time.
    actions.sendCall(call); // handled again when its name came: still one call
    call.outcome = TCall::Outcome::Missed;
    // A Missed end fires the missed action for call 1.
    actions.sendCallEnded(call);

    TCall blocked = call;
    blocked.id = 2;
    blocked.digits = QStringLiteral("5550000002");
    blocked.blocked = true;
    blocked.outcome = TCall::Outcome::Unknown;
    actions.sendCall(blocked);
    blocked.outcome = TCall::Outcome::Missed;
    // The blocked call fires blocked instead of incoming, and its end fires nothing.
    actions.sendCallEnded(blocked); // a blocked call has no end to tell

    TCall answered = call;
    answered.id = 3;
    answered.digits = QStringLiteral("5550000003");
    answered.outcome = TCall::Outcome::Unknown;
    actions.sendCall(answered);
    answered.outcome = TCall::Outcome::Answered;
    answered.durationSeconds = 42;
    actions.sendCallEnded(answered);
    TCall modem = answered; // a line that cannot tell how a call went fires no end
    modem.id = 4;
    modem.digits = QStringLiteral("5550000004");
    modem.outcome = TCall::Outcome::Unknown;
    modem.durationSeconds = -1;
    actions.sendCall(modem);
    actions.sendCallEnded(modem);

    // Six requests are expected: incoming for calls 1, 3 and 4, missed for 1, blocked for 2 and
    // answered for 3. {duration} is empty in all but the answered one, which gives 42.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 6, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(actions.requests().inHand(), 0, 30000);
    QStringList asked;
    for (const QByteArray& r : std::as_const(server.requests))
        asked << QString::fromLatin1(r.split(' ').value(1));
    // Sorting makes the comparison independent of the order in which the requests arrived.
    asked.sort();
    QCOMPARE(asked, (QStringList{
                        QStringLiteral("/answered?n=5550000003&d=42&e=answered"),
                        QStringLiteral("/blocked?n=5550000002&d=&e=blocked"),
                        QStringLiteral("/incoming?n=5550000001&d=&e=incoming"),
                        QStringLiteral("/incoming?n=5550000003&d=&e=incoming"),
                        QStringLiteral("/incoming?n=5550000004&d=&e=incoming"),
                        QStringLiteral("/missed?n=5550000001&d=&e=missed"),
                    }));
}

void TestActions::queuesAreBounded()
{
    // Programs: one runs, the queue fills, the next one is dropped and told.
    {
        ProgramActions programs;
        programs.setLimit(1);
        // With limit 1, MaxWaiting+2 runs give one running program and MaxWaiting waiting. The
        // last run, number MaxWaiting+1, is dropped.
        for (int i = 0; i <= ProgramActions::MaxWaiting + 1; ++i)
            programs.run({QStringLiteral("p%1").arg(i),
                          QStringLiteral("/bin/sleep"),
                          {QStringLiteral("600")},
                          {},
                          600});
        QCOMPARE(programs.running(), 1);
        QCOMPARE(programs.waiting(), ProgramActions::MaxWaiting);
        QVERIFY(LogLines().contains(
            QStringLiteral("Action p%1: dropped, %2 programs are waiting already")
                .arg(ProgramActions::MaxWaiting + 1)
                .arg(ProgramActions::MaxWaiting)));
    } // and what runs ends with the object
    // Requests: as many in hand as allowed against a server that never answers.
    HttpTestServer server;
    server.hang("/hangs");
    HttpActions http;
    // MaxInHand+1 requests go to a path that never answers, each with a 600 s timeout and no
    // retries. The last, number MaxInHand, is dropped.
    for (int i = 0; i <= HttpActions::MaxInHand; ++i)
        http.send({QStringLiteral("r%1").arg(i),
                   "GET",
                   QUrl(server.url(QStringLiteral("/hangs"))),
                   {},
                   {},
                   600,
                   0});
    QCOMPARE(http.inHand(), HttpActions::MaxInHand);
    // The same number fills both the action name and the count, so "r%1" and "%1 requests" both
    // read MaxInHand.
    QVERIFY(LogLines().contains(QStringLiteral("Action r%1: dropped, %1 requests are in hand")
                                    .arg(HttpActions::MaxInHand)));
}

// A QCoreApplication is enough, since the actions need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestActions)
#include "tst_actions.moc"
