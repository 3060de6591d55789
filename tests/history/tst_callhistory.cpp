/*
 * Tests the call history on real files in a per-test temporary folder, through TCallHistory,
 * TCallEntry, TCallListModel and the TRingtellForm controller. Each case writes or appends lines,
 * reads them back as a TCallPage (newest first, with Total, Skipped and Ok), and compares numbers,
 * names and states. init() gives every test function a fresh folder and Calls.log path in m_path,
 * so no case sees another's file. The same binary also serves as the child writer: main() checks
 * appendEnv first and, when it is set, appends calls instead of running the tests, which lets one
 * case start two concurrent writers.
 */
#include "RecordingView.h"

#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "history/TCallHistory.h"
#include "history/TCallListModel.h"
#include "settings/Settings.h"
#include "store/TIniDBase.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Short form for UTF-8 literals, so names with umlauts and emoji are written as they read.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// A fixed day at 09:minute:second with a +01:00 offset (3600 seconds east of UTC), so the written
// time text is the same on every machine whatever its local zone.
QDateTime at(int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, 15), QTime(9, minute, second), Qt::OffsetFromUTC, 3600);
}

// Returns an empty array when the file cannot be opened, so a missing file compares as empty
// content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates first and succeeds only if every byte was written.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One written call line for n: the time is at(0) plus n seconds, the number and name carry n, and
// even n are stored callers; e.g. n = 4 gives number "4", "Caller 4", stored. Because times grow
// with n, a higher n always reads as newer.
QByteArray callLine(int n)
{
    return TCallEntry{at(0).addSecs(n), QString::number(n), u("Caller %1").arg(n), n % 2 == 0}
        .ToLine();
}

/** Set in the environment of a child that appends calls: "WRITER-TAG COUNT". */
const char* const appendEnv = "RINGTELL_TEST_APPEND";

} // namespace

/**
 * The call history on real files in a temporary folder: the line format, damaged and
 * hand-edited files, paging and filtering, the trim, appends from several processes at
 * once, and the controller recording the calls it handles.
 */
class TestCallHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void lineRoundTrip_data();
    void lineRoundTrip();
    void damagedLines_data();
    void damagedLines();
    void damagedFileReadAsFarAsItCan();
    void appendAfterHalfLineKeepsBoth();
    void pagingAndFilter_data();
    void pagingAndFilter();
    void callStates_data();
    void callStates();
    void missingAndUnusableFiles();
    void trimKeepsNewestCallsAndWhatFollows();
    void trimNeverDropsWithinTheCap();
    void appendsFromTwoProcessesLoseNothing();
    void duplicatesOfAClient();
    void listModelFiltersAndFollows();
    void controllerRecordsEveryHandledCall();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Every test function gets a new temporary folder, removed with the previous unique_ptr, so each
// case starts without a history file.
void TestCallHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("Calls.log"));
}

// Each row gives a name, the name expected back, and the exact name field between commas as it
// must appear on the line, which pins down the quoting rules.
void TestCallHistory::lineRoundTrip_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("readName");
    QTest::addColumn<QByteArray>("nameField");
    QTest::newRow("plain") << u("555-123-4567") << u("DOE JOHN") << u("DOE JOHN")
                           << QByteArray(",DOE JOHN,");
    // A comma inside the name forces quotes around the field.
    QTest::newRow("comma") << u("5551") << u("Doe, John") << u("Doe, John")
                           << QByteArray(",\"Doe, John\",");
    // A quote is doubled inside a quoted field.
    QTest::newRow("quotes") << u("5551") << u("\"Big\" Al") << u("\"Big\" Al")
                            << QByteArray(",\"\"\"Big\"\" Al\",");
    // Leading or trailing blanks are kept by quoting the field.
    QTest::newRow("blanks kept") << u("5551") << u(" padded ") << u(" padded ")
                                 << QByteArray(",\" padded \",");
    // Each line-break character becomes one blank, so CR LF gives two blanks and the separator at
    // the end gives one; the CR in the number is also turned into a blank, as lineRoundTrip()
    // expects.
    QTest::newRow("line breaks become blanks")
        << u("55\r51") << u("two\r\nlines\u2028") << u("two  lines ")
        << QByteArray(",\"two  lines \",");
    // Text outside Latin-1 is written as UTF-8 bytes without quotes.
    QTest::newRow("not Latin-1") << u("+49 30 1") << u("Zoë Ürban 😀") << u("Zoë Ürban 😀")
                                 << QByteArray(",Zo\xc3\xab \xc3\x9crban \xf0\x9f\x98\x80,");
    // An empty name leaves an empty field, not a placeholder.
    QTest::newRow("empty name") << u("BLOCKED") << QString() << QString() << QByteArray(",,");
    // A 300-character name is cut to 200 on writing, and the reader gets the cut name.
    QTest::newRow("long name cut")
        << u("1") << QString(300, QLatin1Char('x')) << QString(200, QLatin1Char('x'))
        << QByteArray(',' + QByteArray(200, 'x') + ',');
}

// Writes one stored call with each data row's number and name and reads the line back with
// FromLine.
void TestCallHistory::lineRoundTrip()
{
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(QString, readName);
    QFETCH(QByteArray, nameField);
    const TCallEntry call{at(3, 12), number, name, true};
    const QByteArray line = call.ToLine();
    // The time is written in ISO form with its offset; at(3, 12) gives 09:03:12+01:00.
    QVERIFY(line.startsWith("2026-12-15T09:03:12+01:00,"));
    // After the name come the stored flag "1" and three empty fields, so one written call has
    // seven fields.
    QVERIFY(line.endsWith(nameField + "1,,,\n"));
    QCOMPARE(line.count('\n'), 1);
    // No CR may survive in a line, or a reader splitting on line ends could see a broken call.
    QVERIFY(!line.contains('\r'));
    TCallEntry read;
    // FromLine takes the line without its line end, so the trailing newline is chopped first.
    QVERIFY(TCallEntry::FromLine(QByteArrayView(line).chopped(1), read));
    QCOMPARE(read.Time, call.Time);
    QCOMPARE(read.Number, QString(number).replace(QLatin1Char('\r'), QLatin1Char(' ')));
    QCOMPARE(read.Name, readName);
    QVERIFY(read.Known);
}

// Hand-written or damaged single lines: whether FromLine accepts them and, if so, the fields it
// yields; seconds are compared as an epoch count so that a time with another offset still matches.
void TestCallHistory::damagedLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("seconds");
    const QByteArray t = "2026-12-15T09:03:12+01:00";
    const qint64 s = at(3, 12).toSecsSinceEpoch();
    // A time without an offset is read as local time, so its epoch seconds depend on the machine's
    // zone and are computed the same way here.
    const qint64 local = QDateTime(QDate(2026, 12, 15), QTime(9, 3, 12)).toSecsSinceEpoch();
    QTest::newRow("whole") << t + ",555,Ann,1" << true << u("555") << u("Ann") << true << s;
    // A CR left by a CR LF line end is dropped, and "0" reads as not stored.
    QTest::newRow("CR LF line end")
        << t + ",555,Ann,0\r" << true << u("555") << u("Ann") << false << s;
    // Missing trailing fields are allowed; a missing flag means not stored.
    QTest::newRow("no flag") << t + ",555,Ann" << true << u("555") << u("Ann") << false << s;
    QTest::newRow("no name") << t + ",555" << true << u("555") << QString() << false << s;
    // Older versions wrote the window's placeholder for a call without a name.
    QTest::newRow("placeholder name of older versions")
        << t + ",555,NO DATA,0" << true << u("555") << QString() << false << s;
    // "NO DATA" is read as an empty name only when the flag says not stored; a stored caller may
    // carry that name.
    QTest::newRow("stored caller of that name")
        << t + ",555,NO DATA,1" << true << u("555") << u("NO DATA") << true << s;
    // The flag is read leniently: blanks around it are ignored and a word counts as stored.
    QTest::newRow("flag in words")
        << t + ",555,Ann, yes " << true << u("555") << u("Ann") << true << s;
    QTest::newRow("fields beyond the fourth")
        << t + ",555,Ann,1,later,fields" << true << u("555") << u("Ann") << true << s;
    // A line whose bytes are not valid UTF-8 is read as Latin-1 rather than rejected.
    QTest::newRow("Latin-1") << t + ",555,M\xfcller \xc4rger,1" << true << u("555")
                             << u("Müller Ärger") << true << s;
    QTest::newRow("local time without offset") << QByteArray("2026-12-15T09:03:12,555,Ann,1")
                                               << true << u("555") << u("Ann") << true << local;
    // An offset west of UTC names the same instant as the +01:00 time, so the seconds are equal.
    QTest::newRow("west of UTC") << QByteArray("2026-12-15T03:03:12-05:00,555,Ann,1") << true
                                 << u("555") << u("Ann") << true << s;
    QTest::newRow("blanks around the time") << QByteArray(" 2026-12-15T09:03:12+01:00 ,555,Ann,1")
                                            << true << u("555") << u("Ann") << true << s;
    QTest::newRow("UTC") << QByteArray("2026-12-15T08:03:12Z,555,Ann,1") << true << u("555")
                         << u("Ann") << true << s;
    // The explicit length 11 keeps the NUL byte in the array; the reader turns it into a blank.
    QTest::newRow("NUL in a name")
        << t + QByteArray(",555,A\0nn,1", 11) << true << u("555") << u("A nn") << true << s;
    // Rejected rows only need the line; the other columns are filled with unused values.
    const auto bad = [](const char* name, const QByteArray& line) {
        QTest::newRow(name) << line << false << QString() << QString() << false << qint64(0);
    };
    // The first 13 characters of the time, as a writer cut off mid-line leaves them.
    bad("half line: part of the time", t.left(13));
    bad("time only", t);
    bad("garbage", "\x01\xff garbage, more");
    bad("no date", ",555,Ann,1");
    bad("impossible date", "2026-13-45T25:61:00,555,Ann,1");
    bad("impossible date with offset", "2026-02-30T09:03:12+01:00,555,Ann,1");
    // A CR inside the year makes the time unreadable rather than being turned into a blank.
    bad("no year", "2\r26-12-15T09:03:12+01:00,555,Ann,1");
    bad("impossible offset", "2026-12-15T09:03:12+31:00,555,Ann,1");
    bad("quote left open", t + ",555,\"Ann,1");
    bad("text after a closing quote", t + ",555,\"Ann\"x,1");
    // A 5000-byte name field makes the whole line too long to read.
    bad("too long", t + ",555," + QByteArray(5000, 'x'));
}

// Checks acceptance first; the field columns are fetched and compared only for rows FromLine must
// accept.
void TestCallHistory::damagedLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, readable);
    TCallEntry entry;
    QCOMPARE(TCallEntry::FromLine(line, entry), readable);
    if (!readable)
        return;
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(qint64, seconds);
    QCOMPARE(entry.Time.toSecsSinceEpoch(), seconds);
    QCOMPARE(entry.Number, number);
    QCOMPARE(entry.Name, name);
    QCOMPARE(entry.Known, known);
}

// Reading a damaged file keeps every readable call and counts the unreadable lines in Skipped:
// here the half line, the huge line, the text line and the open quote make 4, while the two blank
// lines count for nothing. The last call is read though it has no line end, and calls come newest
// first as 4, 2, 1.
void TestCallHistory::damagedFileReadAsFarAsItCan()
{
    // Every kind of damage in one file, around three good calls; the last line has no
    // line end and a huge line sits in the middle.
    QByteArray file = callLine(1);
    file += "2026-12-15T09:0\n";                     // half a line
    file += QByteArray(3 * 1024 * 1024, 'z') + '\n'; // huge
    file += "\n   \n";                               // blank lines are no damage
    file += "just some text\n";
    file += callLine(2);
    file += "2026-12-15T09:00:03+01:00,3,\"open quote\n";
    // chopped(1) removes the call's own line end, so the file ends mid-line.
    file += callLine(4).chopped(1); // no line end
    QVERIFY(writeAll(m_path, file));

    TCallHistory history;
    history.SetFileName(m_path);
    const TCallPage page = history.Read();
    QVERIFY(page.Ok);
    QCOMPARE(page.Total, 3);
    QCOMPARE(page.Skipped, 4);
    QStringList numbers;
    for (const TCallEntry& call : page.Calls)
        numbers << call.Number;
    QCOMPARE(numbers, (QStringList{u("4"), u("2"), u("1")}));
    // Read() leaves the file byte for byte as it was, damage included.
    QCOMPARE(readAll(m_path), file); // reading changes nothing
}

// A file ending in the first 20 bytes of a call line: Append first adds a line end so the fragment
// stays a line of its own and the new call is not glued to it. The fragment is then counted as one
// skipped line beside the two whole calls.
void TestCallHistory::appendAfterHalfLineKeepsBoth()
{
    // A writer that died in the middle of a line, or an edit by hand without a line end.
    const QByteArray before = callLine(1) + callLine(2).left(20);
    QVERIFY(writeAll(m_path, before));
    TCallHistory history;
    history.SetFileName(m_path);
    QSignalSpy recorded(&history, &TCallHistory::callRecorded);
    QVERIFY(history.Append({at(5), u("555"), u("Ann"), false}));
    QCOMPARE(recorded.count(), 1);
    const QByteArray after = readAll(m_path);
    // Exactly one line end is inserted after the old content, before the new call.
    QVERIFY(after.startsWith(before + '\n'));
    const TCallPage page = history.Read();
    QCOMPARE(page.Total, 2);
    QCOMPARE(page.Skipped, 1);
    QCOMPARE(page.Calls.first().Name, u("Ann"));
    const TCallEntry bob{at(6), u("556"), u("Bob"), false};
    // With the file ending in a line end again, the next append adds only its own line.
    QVERIFY(history.Append(bob));
    QCOMPARE(readAll(m_path), after + bob.ToLine());
}

// Paging runs over the newest-first list: offset skips matching calls and limit caps how many are
// returned, while Total counts every match.
void TestCallHistory::pagingAndFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("total");
    QTest::addColumn<QStringList>("numbers");
    // Calls 1..30, number n, name "Caller n", plus one "Müller" call with number 555-123-4567.
    QTest::newRow("newest three") << QString() << 0 << 3 << 31
                                  << QStringList{u("555-123-4567"), u("30"), u("29")};
    QTest::newRow("second page") << QString() << 3 << 3 << 31
                                 << QStringList{u("28"), u("27"), u("26")};
    // 31 calls with offset 29 leave two: calls 2 and 1.
    QTest::newRow("last page short") << QString() << 29 << 5 << 31 << QStringList{u("2"), u("1")};
    QTest::newRow("beyond the end") << QString() << 40 << 5 << 31 << QStringList{};
    // A limit of -1 returns every match. "caller 2" matches case-insensitively "Caller 2" and
    // "Caller 20".."Caller 29", 11 calls, newest first.
    QTest::newRow("no limit") << u("caller 2") << 0 << -1 << 11
                              << QStringList{u("29"), u("28"), u("27"), u("26"), u("25"), u("24"),
                                             u("23"), u("22"), u("21"), u("20"), u("2")};
    QTest::newRow("name, any case")
        << u("MÜLLER") << 0 << 10 << 1 << QStringList{u("555-123-4567")};
    // Digits in the filter are matched against the number's digits with separators ignored, so
    // 5551234 finds 555-123-4567.
    QTest::newRow("digits across separators")
        << u("5551234") << 0 << 10 << 1 << QStringList{u("555-123-4567")};
    // A zero limit returns no calls but still reports that 30 names contain "caller".
    QTest::newRow("zero limit counts") << u("caller") << 0 << 0 << 30 << QStringList{};
    QTest::newRow("no match") << u("nobody") << 0 << 10 << 0 << QStringList{};
}

// Builds the 31-call file through Append and reads one page with the row's filter, offset and
// limit.
void TestCallHistory::pagingAndFilter()
{
    QFETCH(QString, filter);
    QFETCH(int, offset);
    QFETCH(int, limit);
    QFETCH(int, total);
    QFETCH(QStringList, numbers);
    TCallHistory history;
    history.SetFileName(m_path);
    for (int n = 1; n <= 30; ++n)
        QVERIFY(
            history.Append({at(0).addSecs(n), QString::number(n), u("Caller %1").arg(n), false}));
    QVERIFY(history.Append({at(1), u("555-123-4567"), u("Müller"), true}));
    const TCallPage page = history.Read({filter, offset, limit});
    QVERIFY(page.Ok);
    QCOMPARE(page.Total, total);
    QStringList got;
    for (const TCallEntry& call : page.Calls)
        got << call.Number;
    QCOMPARE(got, numbers);
}

// Call lines may carry an outcome, a duration and a line in fields five to seven, and separate
// "end" lines (time, number, outcome, duration) complete the call with the same time and number.
// Expected calls are written as number|outcome|duration|line, with -1 meaning no duration.
void TestCallHistory::callStates_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("missedOnly");
    QTest::addColumn<QStringList>("calls"); // newest first: number|outcome|duration|line
    // What the program wrote before calls had states: four fields, every call unknown.
    const QByteArray older = "2026-12-15T09:01:00+01:00,555-123-4567,\"Doe, John\",1\n"
                             "2026-12-15T09:02:00+01:00,BLOCKED,,0\n";
    QTest::newRow("lines of the older format")
        << older << false << QStringList{u("BLOCKED|unknown|-1|"), u("555-123-4567|unknown|-1|")};
    // The end line for 09:03 sets missed 0 on the first new call; the one for 09:05 has an empty
    // outcome, so the call keeps "answered" from its own line and gains 75 seconds; the one for
    // 08:00 matches no call and is ignored without counting as skipped.
    const QByteArray today = older + "2026-12-15T09:03:00+01:00,0301111,,0,,,4711\n"
                                     "2026-12-15T09:04:00+01:00,0302222,,0,,,SIP1\n"
                                     "end,2026-12-15T09:03:00+01:00,0301111,missed,0\n"
                                     "2026-12-15T09:05:00+01:00,0303333,,0,answered,,4711\n"
                                     "end,2026-12-15T09:04:00+01:00,0302222,answered,42\n"
                                     "end,2026-12-15T09:05:00+01:00,0303333,,75\n"
                                     "end,2026-12-15T08:00:00+01:00,999,missed,0\n";
    QTest::newRow("end lines complete their calls")
        << today << false
        << QStringList{u("0303333|answered|75|4711"), u("0302222|answered|42|SIP1"),
                       u("0301111|missed|0|4711"), u("BLOCKED|unknown|-1|"),
                       u("555-123-4567|unknown|-1|")};
    QTest::newRow("missed only") << today << true << QStringList{u("0301111|missed|0|4711")};
    // An unknown outcome word reads as unknown, a negative duration as -1, the extra eighth field
    // is ignored, and an end line with an unknown word and an unreadable duration changes nothing.
    QTest::newRow("unknown words and bad durations")
        << QByteArray("2026-12-15T09:03:00+01:00,1,,0,maybe,-4,L,extra\n"
                      "end,2026-12-15T09:03:00+01:00,1,what,x\n")
        << false << QStringList{u("1|unknown|-1|L")};
}

// Reads the row's file with the MissedOnly flag, then rebuilds the file from the page through the
// writer and checks it reads back equal.
void TestCallHistory::callStates()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, missedOnly);
    QFETCH(QStringList, calls);
    QVERIFY(writeAll(m_path, file));
    TCallHistory history;
    history.SetFileName(m_path);
    TCallQuery query;
    query.MissedOnly = missedOnly;
    const TCallPage page = history.Read(query);
    QVERIFY(page.Ok);
    QCOMPARE(page.Skipped, 0);
    QStringList got;
    for (const TCallEntry& call : page.Calls)
        got << u("%1|%2|%3|%4")
                   .arg(call.Number, TCallEntry::OutcomeText(call.Outcome))
                   .arg(call.DurationSeconds)
                   .arg(call.Line);
    QCOMPARE(got, calls);
    // Every call of these files is readable, so Total equals the number of listed calls.
    QCOMPARE(page.Total, calls.size());

    // What is written reads back the same, end lines included.
    QFile::remove(m_path);
    // Walking from oldest to newest rewrites the calls in file order: each first as a ringing call
    // without outcome or duration, then, only when it has either, an end line through AppendEnd,
    // as happens when a call rings and later ends.
    for (auto call = page.Calls.crbegin(); call != page.Calls.crend(); ++call) {
        TCallEntry ringing = *call;
        ringing.Outcome = TCall::Outcome::Unknown;
        ringing.DurationSeconds = -1;
        QVERIFY(history.Append(ringing));
        if (call->Outcome != TCall::Outcome::Unknown || call->DurationSeconds >= 0)
            QVERIFY(history.AppendEnd(*call));
    }
    QCOMPARE(history.Read(query).Calls, page.Calls);
}

// A missing file is an empty, successful history, and reading it does not create it. A folder in
// the file's place makes Append fail with an error naming the path, and makes Read report an
// error. A path whose folder does not exist also makes Append fail.
void TestCallHistory::missingAndUnusableFiles()
{
    TCallHistory history;
    history.SetFileName(m_path);
    TCallPage page = history.Read();
    QVERIFY(page.Ok); // no history yet
    QCOMPARE(page.Total, 0);
    QVERIFY(!QFile::exists(m_path));

    QVERIFY(QDir().mkdir(m_path)); // a folder in the file's place
    QVERIFY(!history.Append({at(1), u("1"), u("A"), false}));
    QVERIFY(history.ErrorString().contains(m_path));
    page = history.Read();
    QVERIFY(!page.Ok);
    QVERIFY(!page.Error.isEmpty());

    history.SetFileName(m_dir->filePath(QStringLiteral("no-folder/Calls.log")));
    QVERIFY(!history.Append({at(1), u("1"), u("A"), false}));
}

// 11,000 lines with 10 damaged lines at n = 995, 1995, ..., 9995. The next append brings the calls
// to 10,991, so the trim keeps the newest KeptCalls (10,000): calls 992 to 10,990 plus the new
// one. Every damaged line lies after call 992, so all 10 stay and read as Skipped.
void TestCallHistory::trimKeepsNewestCallsAndWhatFollows()
{
    // 11,000 lines: calls 1..10,990 and ten damaged lines among them, all after the oldest
    // call that is kept, so they stay.
    QByteArray file;
    for (int n = 1; n <= 10990; ++n) {
        file += callLine(n);
        if (n % 1000 == 995)
            file += "damaged line " + QByteArray::number(n) + '\n';
    }
    QCOMPARE(file.count('\n'), 11000);
    QVERIFY(writeAll(m_path, file));
    // Owner read/write only, to check that the trimmed file keeps these permissions.
    QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner));

    TCallHistory history;
    history.SetFileName(m_path);
    QSignalSpy trimmed(&history, &TCallHistory::trimFinished);
    const TCallEntry newest{at(59), u("new"), u("Newest"), false};
    QVERIFY(history.Append(newest));
    // The trim runs beside the event loop; its end is told.
    QVERIFY(trimmed.wait(60000));
    // The signal's first argument tells whether the trim succeeded.
    QCOMPARE(trimmed.first().first().toBool(), true);

    // The newest 10,000 calls: 992..10,990 and the new one.
    const QByteArray expected = file.mid(file.indexOf(callLine(992))) + newest.ToLine();
    const QByteArray after = readAll(m_path);
    QCOMPARE(after.size(), expected.size());
    QVERIFY(after == expected);
    const TCallPage page = history.Read();
    QCOMPARE(page.Total, TCallHistory::KeptCalls);
    QCOMPARE(page.Skipped, 10);
    QCOMPARE(page.Calls.last().Number, u("992"));
    // Mask 0x0f00 selects the user permission bits, which must still be read and write only.
    QCOMPARE(QFile::permissions(m_path) & 0x0f00, QFile::ReadUser | QFile::WriteUser);
    // No temporary file is left beside it, and the next call is an append again.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u("Calls.log")});
    const TCallEntry next{at(59, 1), u("next"), u("Next"), false};
    QVERIFY(history.Append(next));
    QCOMPARE(readAll(m_path), expected + next.ToLine());
}

// 11,500 lines of which only every third is a call, 3833 in all; with fewer calls than the trim
// would keep, no line may go. The file only grows: its old content stays a prefix and the total is
// 3833 + 5.
void TestCallHistory::trimNeverDropsWithinTheCap()
{
    // A file of many lines of which few are calls: no call may go, so the file stays as
    // it is and only grows.
    QByteArray file;
    for (int n = 1; n <= 11500; ++n)
        file += n % 3 == 0 ? callLine(n) : QByteArray("garbage line\n");
    QVERIFY(writeAll(m_path, file));
    TCallHistory history;
    history.SetFileName(m_path);
    for (int n = 0; n < 5; ++n)
        QVERIFY(history.Append({at(59, n), u("new"), u("Newest"), false}));
    const QByteArray after = readAll(m_path);
    QVERIFY(after.startsWith(file));
    QCOMPARE(history.Read().Total, 11500 / 3 + 5);
}

// Two child processes of this binary each append 6,000 calls named after their tag, so trims run
// while the other writer appends. Afterwards no line may be broken, the total must lie between
// KeptCalls and TrimLines, and each writer's calls must be consecutive numbers ending at 6000.
void TestCallHistory::appendsFromTwoProcessesLoseNothing()
{
    // Two processes append 6,000 calls each at the same time, so that trims happen while
    // the other one appends. Every line must be a whole call, and each writer's calls in
    // the file must be an unbroken run ending with its last call: nothing newer than the
    // cut is lost.
    TCallHistory history;
    history.SetFileName(m_path);
    QList<QProcess*> writers;
    for (const char* tag : {"A", "B"}) {
        auto* p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child reads "TAG COUNT PATH" from this variable, split on blanks.
        env.insert(QString::fromLatin1(appendEnv), u("%1 6000 %2").arg(QLatin1String(tag), m_path));
        p->setProcessEnvironment(env);
        // The child is this same executable; main() sends it to appendInChild() because the
        // variable is set.
        p->start(QCoreApplication::applicationFilePath(), {});
        writers << p;
    }
    for (QProcess* p : writers) {
        // Up to five minutes per writer, since 12,000 appends with trims in between can be slow.
        QVERIFY(p->waitForFinished(300000));
        QCOMPARE(p->exitCode(), 0);
    }
    const TCallPage page = history.Read();
    QCOMPARE(page.Skipped, 0);
    QVERIFY(page.Total >= TCallHistory::KeptCalls);
    QVERIFY(page.Total <= TCallHistory::TrimLines);
    for (const QString& tag : {u("A"), u("B")}) {
        QList<int> seen;
        for (const TCallEntry& call : page.Calls) {
            if (call.Name == tag)
                seen.prepend(call.Number.toInt());
        }
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last(), 6000);
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY2(
                seen.at(i) == seen.at(i - 1) + 1,
                qPrintable(u("%1: %2 follows %3").arg(tag).arg(seen.at(i)).arg(seen.at(i - 1))));
    }
}

// With SkipRecorded, Append leaves out a call with the same number recorded shortly before, still
// returning true: the 10:02 call after 10:00 is not written. Another number, or the same number
// two minutes later, is written. An append without the flag is written even one second after the
// same call.
void TestCallHistory::duplicatesOfAClient()
{
    TCallHistory history;
    history.SetFileName(m_path);
    const auto skip = TCallHistory::Duplicates::SkipRecorded;
    QVERIFY(history.Append({at(10), u("555"), u("Ann"), true}));
    QSignalSpy recorded(&history, &TCallHistory::callRecorded);
    QVERIFY(history.Append({at(10, 2), u("555"), u("ANN LINE"), false}, skip)); // the same call
    QCOMPARE(recorded.count(), 1);
    QVERIFY(history.Append({at(10, 3), u("556"), u("Bob"), false}, skip)); // another number
    QVERIFY(history.Append({at(12), u("555"), u("Ann"), true}, skip));     // a later call
    QVERIFY(history.Append({at(12, 1), u("555"), u("Ann"), true}));        // a server records
    QStringList got;
    for (const TCallEntry& call : history.Read().Calls)
        got << call.Time.toString(QStringLiteral("mm:ss")) + QLatin1Char(' ') + call.Number;
    QCOMPARE(got, (QStringList{u("12:01 555"), u("12:00 555"), u("10:03 556"), u("10:00 555")}));
}

// The list model reads the history newest first and shows one row per call, filtered by text and
// by missed calls. While following, it rereads after an append once the event loop runs; without
// following, it rereads only on Refresh().
void TestCallHistory::listModelFiltersAndFollows()
{
    TCallHistory history;
    history.SetFileName(m_path);
    QVERIFY(history.Append({at(1), u("555-123-4567"), u("Alice"), true}));
    QVERIFY(history.Append({at(2), u("555-987-6543"), u("NEW CALLER"), false}));
    TCallListModel model(history);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), int(TCallListModel::ColumnCount));
    QCOMPARE(model.data(model.index(0, TCallListModel::NameColumn)).toString(), u("NEW CALLER"));
    // Row 1 is Alice, a stored caller; stored rows show a check mark and others show nothing.
    QCOMPARE(model.data(model.index(1, TCallListModel::StoredColumn)).toString(), u("\u2713"));
    QCOMPARE(model.data(model.index(0, TCallListModel::StoredColumn)).toString(), QString());
    // Times are shown in local time, not in the offset they were written with.
    QCOMPARE(model.data(model.index(1, TCallListModel::TimeColumn)).toString(),
             at(1).toLocalTime().toString(u("yyyy-MM-dd hh:mm:ss")));

    model.SetFilterText(u("alice"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.CallAt(0).Number, u("555-123-4567"));
    // A row beyond the filtered rows gives an empty entry rather than failing.
    QCOMPARE(model.CallAt(1), TCallEntry());

    // A new call appears at once, through the filter.
    QVERIFY(history.Append({at(3), u("555-000-0000"), u("Alice Two"), false}));
    QCOMPARE(model.rowCount(), 1); // read once the event loop runs again
    // QTRY_COMPARE spins the event loop until the model has reread the file.
    QTRY_COMPARE(model.rowCount(), 2);
    QCOMPARE(model.CallAt(0).Name, u("Alice Two"));
    model.SetFilterText(QString());
    QCOMPARE(model.rowCount(), 3);

    // A model that does not follow reads the file only when asked to.
    model.SetFollowing(false);
    QVERIFY(history.Append({at(4), u("1"), u("Later"), false}));
    // Gives the event loop time to deliver anything queued, so that the unchanged count shows the
    // model really ignored the append.
    QTest::qWait(50);
    QCOMPARE(model.rowCount(), 3);
    model.Refresh();
    QCOMPARE(model.rowCount(), 4);

    // How a call went shows once its end is in, and "missed only" keeps just those.
    TCallEntry missed(at(5), u("0301111"), QString(), false);
    missed.Line = u("4711");
    QVERIFY(history.Append(missed));
    missed.Outcome = TCall::Outcome::Missed;
    missed.DurationSeconds = 0;
    QVERIFY(history.AppendEnd(missed));
    model.Refresh();
    QCOMPARE(model.data(model.index(0, TCallListModel::CallColumn)).toString(),
             u("missed 0:00 4711"));
    // A call without an outcome shows an empty call column.
    QCOMPARE(model.data(model.index(1, TCallListModel::CallColumn)).toString(), QString());
    model.SetMissedOnly(true);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.CallAt(0).Number, u("0301111"));
    model.SetFilterText(u("alice"));
    // The filters combine: the one missed call does not contain "alice".
    QCOMPARE(model.rowCount(), 0);
}

// Runs the controller on real settings, Callers.DB and Calls.log in AppFolder(). The view form,
// the service form and two client forms each record what they handle, and the log read afterwards
// must hold five calls.
void TestCallHistory::controllerRecordsEveryHandledCall()
{
    // A stored caller, an unknown caller, a withheld number, in Active mode with a view
    // and in the service without one; and a client that shares its folder with its server.
    QFile::remove(SettingsFilePath());
    QFile::remove(AppFolder() + QStringLiteral("Calls.log"));
    QFile::remove(AppFolder() + QStringLiteral("Callers.DB"));
    // An empty RINGTELL_LINES variable is set so each form starts from the same line setting.
    qputenv("RINGTELL_LINES", "");
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(AppFolder() + QStringLiteral("Callers.DB"));
    db.AddRecord(TCallerRecord{u("Alice Example"), u("555-123-4567")});

    RecordingView view;
    {
        TRingtellForm form;
        form.SetView(&view);
        form.FormCreate({});
        // The digits 5551234567 match the stored 555-123-4567, so the call is logged with the
        // stored number and name and marked stored.
        form.amTapiCallerID(u("5551234567"), u("DOE JOHN"), 12);
        form.amTapiCallerID(u("5559876543"), u("NEW, CALLER"), 12);
        // The unknown caller's call ends before the withheld one comes in.
        form.amTapiCallState(u("IDLE"));
        // An empty number is recorded as BLOCKED with no name.
        form.amTapiCallerID(QString(), QString(), 1);
    }
    {
        TRingtellForm service;
        service.SetServiceMode(true);
        service.StartApplication();
        service.amTapiCallerID(u("5551234567"), u("DOE JOHN"), 12);
    }
    // Each line is handled by a fresh client form that uses the same Callers.DB and Calls.log as
    // the service.
    for (const char* line : {"CALLERID:555-123-4567;DOE JOHN\r", "CALLERID:555-000-1111;ZED\r"}) {
        // A client that shares its folder with its server: the first call is the one the
        // service above recorded already, the second one is new.
        TRingtellForm client;
        client.SetClientMode(true);
        client.CallerDB().SetFileName(AppFolder() + QStringLiteral("Callers.DB"));
        client.CallHistory().SetFileName(AppFolder() + QStringLiteral("Calls.log"));
        client.ProcessServerResponse(QString::fromLatin1(line));
    }
    TCallHistory history;
    history.SetFileName(AppFolder() + QStringLiteral("Calls.log"));
    QStringList got;
    for (const TCallEntry& call : history.Read().Calls) {
        // Every call is timed when it was handled, so all must lie within ten minutes of now.
        QVERIFY(qAbs(call.Time.secsTo(QDateTime::currentDateTime())) < 600);
        got << call.Number + QLatin1Char('|') + call.Name + QLatin1Char('|') +
                   (call.Known ? u("stored") : u("unknown"));
    }
    // Newest first: ZED from the second client, Alice from the service, the withheld call, the
    // unknown caller, and Alice from the view form. The first client's Alice call does not appear
    // because the service had just recorded it.
    QCOMPARE(got,
             (QStringList{u("555-000-1111|ZED|unknown"), u("555-123-4567|Alice Example|stored"),
                          u("BLOCKED||unknown"), u("555-987-6543|NEW, CALLER|unknown"),
                          u("555-123-4567|Alice Example|stored")}));

    // The Calls window's double click: a stored caller is shown as stored, an unknown one
    // with "Save changes".
    TRingtellForm form;
    form.SetView(&view);
    form.FormCreate({});
    // A call logged as unknown is shown as logged, with its save buttons visible.
    form.ShowCall({at(1), u("555-987-6543"), u("NEW, CALLER"), false});
    QCOMPARE(view.nameText, u("NEW, CALLER"));
    QCOMPARE(view.idText, u("555-987-6543"));
    QVERIFY(view.buttonsVisible);
    // A stored caller is shown with the name from Callers.DB, not the name in the log, and without
    // the save buttons.
    form.ShowCall({at(1), u("555-123-4567"), u("Old name"), true});
    QCOMPARE(view.nameText, u("Alice Example"));
    QVERIFY(!view.buttonsVisible);
}

// Child-process mode: appends COUNT calls timed now, numbered 1 to COUNT and named TAG, to PATH.
// The first failing append prints the history's error and ends with exit code 1, which the parent
// checks.
static int appendInChild()
{
    // "TAG COUNT PATH": COUNT calls, number 1..COUNT, name TAG.
    const QStringList args = qEnvironmentVariable(appendEnv).split(QLatin1Char(' '));
    TCallHistory history;
    history.SetFileName(args.value(2));
    const int count = args.value(1).toInt();
    for (int n = 1; n <= count; ++n) {
        if (!history.Append(
                {QDateTime::currentDateTime(), QString::number(n), args.value(0), false})) {
            std::fprintf(stderr, "%s\n", qPrintable(history.ErrorString()));
            return 1;
        }
    }
    return 0;
}

// The test binary starts itself as the child writer; the environment variable decides whether it
// appends or runs the tests.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(appendEnv)) {
        QCoreApplication app(argc, argv);
        return appendInChild();
    }
    QCoreApplication app(argc, argv);
    TestCallHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_callhistory.moc"
