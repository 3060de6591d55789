/*
 * Tests the shared helpers: text cutting and searching, tag stripping, placeholder expansion, the
 * log file and its move aside at LogFileLimit, notices, nested event waits, unique temporary
 * names, the proxy read from the environment, FileDescriptor ownership, writeAll and
 * RuntimeLibrary. Data-driven slots pair with a _data slot whose rows QtTest feeds through QFETCH.
 * For the two-process log test the binary starts itself twice with TST_COMMON_LOG_WRITER set, and
 * main then writes numbered lines instead of running the tests. Log files are read back with
 * numberedLines, which turns any torn or foreign line into a single marker so the comparisons
 * fail.
 */
#include "common/FileDescriptor.h"
#include "common/Rt_common.h"
#include "common/RuntimeLibrary.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// QtTest runs the slots in the order declared; each _data slot supplies the rows for the slot of
// the same name.
class TestCommon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textHelpers_data();
    void textHelpers();
    void padAndCut();
    void stripTags_data();
    void stripTags();
    void expandPlaceholders_data();
    void expandPlaceholders();
    void writeLogFormat();
    void writeLogUnwritableFolderIsSilent();
    void logMovesAsideAtItsLimit();
    void logSharedByTwoProcessesKeepsEveryLine();
    void overlongLogTextIsCut();
    void noticeWithoutViewGoesToLog();
    void waitDispatchesAndNests();
    void uniqueTempFileName();
    void uniqueTempFileNameFailsWhenNothingCanBeCreated();
    void internetProxy_data();
    void internetProxy();
    void fileDescriptorClosesOnce();
    void writeAllThroughSlowReader();
    void runtimeLibrary_data();
    void runtimeLibrary();

private:
    // Reads the whole current log as UTF-8, or gives an empty string when there is no log yet.
    QString logText() const
    {
        QFile f(AppFolder() + QStringLiteral("ringtell.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

namespace {

/** Set in the environment of a child that writes "TAG-NNNNNN ..." lines, as TAG:COUNT. */
const char logWriterVariable[] = "TST_COMMON_LOG_WRITER";

// With ".1" it names the file the log is moved aside to; the empty default names the current log.
QString logPath(const char* suffix = "")
{
    return AppFolder() + QStringLiteral("ringtell.log") + QLatin1String(suffix);
}

/** Numbered lines of about a hundred bytes each. */
void writeNumberedLines(const QString& tag, int from, int count)
{
    // Each line is the tag, a dash, the number in six zero-padded digits, a space and 60 dots: for
    // tag "a" and n 42, "a-000042 " followed by the dots, with the timestamp WriteLog puts in
    // front.
    const QString padding(60, QLatin1Char('.'));
    for (int n = from; n < from + count; ++n)
        WriteLog(QStringLiteral("%1-%2 ").arg(tag).arg(n, 6, 10, QLatin1Char('0')) + padding);
}

/** A child writer: "TAG:COUNT" numbered lines. */
int runLogWriter(const QString& tagAndCount)
{
    // "x:2400" gives tag "x" and 2400 lines from 0; section(':', 1) takes everything after the
    // first colon, and a count that is not a number reads as 0, so nothing is written.
    writeNumberedLines(tagAndCount.section(QLatin1Char(':'), 0, 0), 0,
                       tagAndCount.section(QLatin1Char(':'), 1).toInt());
    return 0;
}

/** The numbered lines of a log file in file order as TAG-NNNNNN; a line of another form fails. */
QStringList numberedLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A timestamp in brackets, two spaces, the captured tag-number, a space, exactly 60 dots, and
    // the \r left at the end once the text is split on \n; a line cut short or run together with
    // another fails it.
    static const QRegularExpression line(
        QStringLiteral("^\\[[^]]+\\]  ([a-z]+-\\d{6}) \\.{60}\r$"));
    QStringList found;
    for (const QByteArray& bytes : f.readAll().split('\n')) {
        // The empty piece after the last \n is skipped here.
        if (bytes.isEmpty())
            continue;
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(bytes));
        if (!m.hasMatch()) {
            qWarning("torn or foreign line in %s: %s", qPrintable(path), bytes.constData());
            // One marker entry instead of a list, so every comparison against expected lines
            // fails.
            return {QStringLiteral("torn")};
        }
        found << m.captured(1);
    }
    return found;
}

} // namespace

// Each row names the helper in fn; b is used only by between and replace.
void TestCommon::textHelpers_data()
{
    QTest::addColumn<QString>("fn");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("expected");
    const auto s = [](const char* t) {
        return QString::fromUtf8(t);
    };
    QTest::newRow("before first bar") << s("before") << s("a|b|c") << s("|") << QString() << s("a");
    QTest::newRow("after first bar") << s("after") << s("a|b|c") << s("|") << QString() << s("b|c");
    QTest::newRow("before no marker") << s("before") << s("abc") << s("|") << QString() << s("abc");
    QTest::newRow("after no marker") << s("after") << s("abc") << s("|") << QString() << s("abc");
    QTest::newRow("after empty marker")
        << s("after") << s("abc") << QString() << QString() << s("abc");
    QTest::newRow("after marker at end")
        << s("after") << s("abc|") << s("|") << QString() << QString();
    QTest::newRow("between") << s("between") << s("x<b>name</b>y") << s("<b>") << s("</b>")
                             << s("name");
    // Each a becomes aa and the inserted text is not searched again: three a's give six.
    QTest::newRow("replace not rescanned")
        << s("replace") << s("aaa") << s("a") << s("aa") << s("aaaaaa");
    QTest::newRow("replace empty find")
        << s("replace") << s("abc") << QString() << s("x") << s("abc");
    QTest::newRow("remove chars") << s("remove") << s("555-123 4567") << s("- ") << QString()
                                  << s("5551234567");
    // Matching is case-sensitive: the first lower-case b is at index 4, so everything before it is
    // ABCa.
    QTest::newRow("case matters") << s("before") << s("ABCabc") << s("b") << QString() << s("ABCa");
}

void TestCommon::textHelpers()
{
    QFETCH(QString, fn);
    QFETCH(QString, text);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, expected);
    QString got;
    // An fn that matches no branch leaves got empty.
    if (fn == QLatin1String("before"))
        got = TextBefore(text, a);
    else if (fn == QLatin1String("after"))
        got = TextAfter(text, a);
    else if (fn == QLatin1String("between"))
        got = TextBetween(text, a, b);
    else if (fn == QLatin1String("replace"))
        got = ReplaceAll(text, a, b);
    else if (fn == QLatin1String("remove"))
        got = RemoveChars(text, a);
    QCOMPARE(got, expected);
}

void TestCommon::padAndCut()
{
    // PadLeft only lengthens; a text already wider than the width comes back whole.
    QCOMPARE(PadLeft(QStringLiteral("7"), QLatin1Char('0'), 3), QStringLiteral("007"));
    QCOMPARE(PadLeft(QStringLiteral("1234"), QLatin1Char('0'), 3), QStringLiteral("1234"));
    QCOMPARE(LeftText(QStringLiteral("abc"), 0), QString());
    QCOMPARE(LeftText(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    QCOMPARE(RightText(QStringLiteral("abc"), 2), QStringLiteral("bc"));
    QCOMPARE(RightText(QStringLiteral("abc"), -1), QString());
    // A character outside the BMP is one character and is never split.
    const QString clef = QString::fromUtf8("a\xF0\x9D\x84\x9E"
                                           "b");
    // The four-byte UTF-8 sequence is one character but two UTF-16 units, so counts and cuts go by
    // characters: CharCount gives 3, and CutText(…, 2) keeps a and that character together.
    QCOMPARE(CharCount(clef), 3);
    QCOMPARE(CutText(clef, 2), QString::fromUtf8("a\xF0\x9D\x84\x9E"));
    QCOMPARE(RightText(clef, 2), QString::fromUtf8("\xF0\x9D\x84\x9E"
                                                   "b"));
    // ü is a single UTF-16 unit, so the three characters kept are M, ü and l.
    QCOMPARE(CutText(QString::fromUtf8("Müller"), 3), QString::fromUtf8("Mül"));
}

void TestCommon::stripTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Tags go, a lone > stays, an unclosed < drops everything after it, and entities are left as
    // written.
    QTest::newRow("bold") << QStringLiteral("<b>DOE JOHN</b>") << QStringLiteral("DOE JOHN");
    QTest::newRow("lone >") << QStringLiteral("a > b") << QStringLiteral("a > b");
    QTest::newRow("unclosed <") << QStringLiteral("abc<def") << QStringLiteral("abc");
    QTest::newRow("entity kept") << QStringLiteral("a&amp;b") << QStringLiteral("a&amp;b");
}

void TestCommon::stripTags()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(StripTags(text), expected);
}

void TestCommon::expandPlaceholders_data()
{
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("expected");
    // Keys are upper case after @: CID is the number, CIN the name, PORT the port from the
    // provider. A template with an @ is expected trimmed (the space after x=1 goes), one without
    // comes back untouched, and anything after a closing @ is dropped.
    QTest::newRow("no @ untouched") << QStringLiteral("  plain  ") << QStringLiteral("  plain  ");
    QTest::newRow("prefix, key, literal")
        << QStringLiteral("http://x/?q=@CID&x=1 ") << QStringLiteral("http://x/?q=5551234&x=1");
    QTest::newRow("name and number")
        << QStringLiteral("@CIN (@CID)") << QStringLiteral("DOE (5551234)");
    QTest::newRow("closing @ harmless") << QStringLiteral("a@CID@") << QStringLiteral("a5551234");
    QTest::newRow("text after closing @ dropped")
        << QStringLiteral("a@CID@ tail") << QStringLiteral("a5551234");
    QTest::newRow("lower-case key drops piece")
        << QStringLiteral("a@cid rest") << QStringLiteral("a");
    QTest::newRow("port") << QStringLiteral("on @PORT") << QStringLiteral("on /dev/ttyS0");
}

void TestCommon::expandPlaceholders()
{
    QFETCH(QString, tmpl);
    QFETCH(QString, expected);
    // The provider supplies /dev/ttyS0 for @PORT and is cleared again after the comparison.
    SetLinePortProvider([] { return QStringLiteral("/dev/ttyS0"); });
    QCOMPARE(ExpandPlaceholders(tmpl, QStringLiteral("5551234"), QStringLiteral("DOE")), expected);
    SetLinePortProvider({});
}

void TestCommon::writeLogFormat()
{
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    WriteLog(QStringLiteral("first"));
    WriteLog(QString());
    WriteLog(QStringLiteral("two\nlines"));
    const QString log = logText();
    // Each entry is a bracketed date and time to the millisecond, two spaces, the text and CRLF;
    // an empty text still makes an entry, and a \n inside the text is written as it is, without a
    // \r.
    static const QRegularExpression entry(
        QStringLiteral("^\\[\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]  first\r\n"
                       "\\[[^]]+\\]  \r\n"
                       "\\[[^]]+\\]  two\nlines\r\n$"));
    QVERIFY2(entry.match(log).hasMatch(), qPrintable(log));
}

void TestCommon::writeLogUnwritableFolderIsSilent()
{
    const QByteArray saved = qgetenv("RINGTELL_HOME");
    QTemporaryDir dir;
    // A plain file where RINGTELL_HOME points cannot serve as a folder, so WriteLog has nowhere to
    // write; the test expects it to return quietly and leave the file empty.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("RINGTELL_HOME", blocker.toUtf8());
    WriteLog(QStringLiteral("lost"));
    qputenv("RINGTELL_HOME", saved);
    QCOMPARE(QFileInfo(blocker).size(), 0);
}

void TestCommon::logMovesAsideAtItsLimit()
{
    QFile::remove(logPath());
    QFile::remove(logPath(".1"));
    // About 1.5 times the limit: the log is moved aside once.
    const int count = int(LogFileLimit * 3 / 2 / 100);
    // Lines are about 100 bytes, so count is one and a half limits' worth: with a limit of 100000
    // bytes it would be 1500 lines.
    writeNumberedLines(QStringLiteral("a"), 0, count);
    QVERIFY(QFileInfo(logPath()).size() <= LogFileLimit);
    // The check below allows 200 bytes because each line is about 100, so a file moved when full
    // ends within one line of the limit.
    QVERIFY(QFileInfo(logPath(".1")).size() <= LogFileLimit);
    // Full when it was moved: the next line did not fit.
    QVERIFY(QFileInfo(logPath(".1")).size() > LogFileLimit - 200);
    const QStringList older = numberedLines(logPath(".1"));
    const QStringList newer = numberedLines(logPath());
    QStringList expected;
    for (int n = 0; n < count; ++n)
        expected << QStringLiteral("a-%1").arg(n, 6, 10, QLatin1Char('0'));
    // Together the two files hold every line, in order, with none lost or doubled.
    QCOMPARE(older + newer, expected);

    // Once more past the limit: one older file is kept, the first lines are gone.
    writeNumberedLines(QStringLiteral("a"), count, count);
    QVERIFY(QFileInfo(logPath()).size() <= LogFileLimit);
    QVERIFY(!QFile::exists(logPath(".2")));
    const QStringList kept = numberedLines(logPath(".1"));
    QVERIFY(!kept.isEmpty());
    // Lines compare as text; the zero padding makes that order the numeric one.
    QVERIFY2(kept.first() > older.last(), qPrintable(kept.first()));
    // The .1 file is expected to begin with the line the current log began with before this second
    // batch.
    QCOMPARE(kept.first(), newer.first());
}

void TestCommon::logSharedByTwoProcessesKeepsEveryLine()
{
    QFile::remove(logPath());
    QFile::remove(logPath(".1"));
    // Together nearly five times the limit, written at once: the log is moved aside
    // several times, by either of them, while the other goes on writing.
    const int count = int(LogFileLimit * 24 / 10 / 100);
    QList<QProcess*> writers;
    for (const char* tag : {"x", "y"}) {
        auto* writer = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(logWriterVariable),
                   QStringLiteral("%1:%2").arg(QLatin1String(tag)).arg(count));
        writer->setProcessEnvironment(env);
        // Each child is this same test binary; main sees TST_COMMON_LOG_WRITER as TAG:COUNT and
        // writes lines instead of running tests.
        writer->start(QCoreApplication::applicationFilePath(), {});
        writers << writer;
    }
    for (QProcess* writer : writers) {
        // Up to five minutes each; a writer that crashes or exits with a non-zero code fails the
        // test.
        QVERIFY(writer->waitForFinished(300000));
        QCOMPARE(writer->exitCode(), 0);
        delete writer;
    }
    // Sizes as in the single-writer test: each file within the limit, and the moved file full to
    // within one line.
    QVERIFY(QFileInfo(logPath()).size() <= LogFileLimit);
    QVERIFY(QFileInfo(logPath(".1")).size() <= LogFileLimit);
    QVERIFY(QFileInfo(logPath(".1")).size() > LogFileLimit - 200);
    // The two files hold each writer's last lines whole, without a gap, in the order it
    // wrote them: no line went into a file already moved aside or replaced.
    const QStringList lines = numberedLines(logPath(".1")) + numberedLines(logPath());
    for (const QString& tag : {QStringLiteral("x"), QStringLiteral("y")}) {
        QStringList own;
        for (const QString& line : lines) {
            if (line.startsWith(tag))
                own << line;
        }
        QVERIFY(!own.isEmpty());
        // A writer's kept lines are its last ones, so the first kept number is count minus how
        // many are kept: with count 2400 and 900 kept, they run from x-001500 to x-002399.
        const int first = count - int(own.size());
        for (int i = 0; i < own.size(); ++i)
            QCOMPARE(own.at(i),
                     QStringLiteral("%1-%2").arg(tag).arg(first + i, 6, 10, QLatin1Char('0')));
    }
}

void TestCommon::overlongLogTextIsCut()
{
    QFile::remove(logPath());
    QFile::remove(logPath(".1"));
    WriteLog(QStringLiteral("small"));
    // Two-byte characters, so that the cut falls inside one unless it is made with care.
    WriteLog(QString(int(LogFileLimit), QChar(0xE9)));
    // The second entry is twice the limit in UTF-8 bytes, so it must be cut to fit, and the log
    // that held small is expected moved aside to .1.
    QFile f(logPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.size() <= LogFileLimit);
    QVERIFY(bytes.endsWith("\r\n"));
    // Decoding and re-encoding gives back the same bytes only when no character was split; half a
    // character would decode to a replacement character.
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes); // no character cut in two
    QFile older(logPath(".1"));
    QVERIFY(older.open(QIODevice::ReadOnly));
    QVERIFY(older.readAll().endsWith("]  small\r\n"));
}

void TestCommon::noticeWithoutViewGoesToLog()
{
    // With no handler set, the notice is written to the log as caption, colon, text.
    ShowNotice(nullptr, QStringLiteral("Error"), true, QStringLiteral("line not available"));
    QVERIFY(logText().contains(QStringLiteral("Error: line not available")));

    QString shown;
    // A handler, once set, receives the caption and text instead; SetNoticeHandler({}) removes it
    // again.
    SetNoticeHandler([&](QObject*, const QString& caption, bool, const QString& text) {
        shown = caption + QLatin1Char('|') + text;
    });
    ShowNotice(nullptr, QStringLiteral("Info"), false, QStringLiteral("hello"));
    SetNoticeHandler({});
    QCOMPARE(shown, QStringLiteral("Info|hello"));
}

void TestCommon::waitDispatchesAndNests()
{
    // Zero still makes one round of events.
    bool posted = false;
    // A queued call runs only from the event loop, so posted turning true shows that
    // WaitWithMessages(0) processed events.
    QMetaObject::invokeMethod(
        this, [&] { posted = true; }, Qt::QueuedConnection);
    WaitWithMessages(0);
    QVERIFY(posted);

    // A handler that waits inside the wait ends first; the outer one still ends.
    QStringList order;
    // The timer fires during the outer 50 ms wait and its handler waits 200 ms inside it; the
    // outer wait cannot return before the nested one does, so inner is recorded first and at least
    // 50 ms pass.
    QTimer::singleShot(10, this, [&] {
        WaitWithMessages(200);
        order << QStringLiteral("inner");
    });
    QElapsedTimer t;
    t.start();
    WaitWithMessages(50);
    order << QStringLiteral("outer");
    QCOMPARE(order, (QStringList{QStringLiteral("inner"), QStringLiteral("outer")}));
    QVERIFY(t.elapsed() >= 50);
}

void TestCommon::uniqueTempFileName()
{
    // With temp_00000 and temp_00001 taken, the next free number is expected, and the file is
    // expected to exist already holding Vel and a newline.
    const QString tmp = QDir::tempPath() + QLatin1Char('/');
    for (const char* n : {"temp_00000.vbs", "temp_00001.vbs"}) {
        QFile f(tmp + QLatin1String(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString name = UniqueTempFileName(QStringLiteral(".vbs"));
    QCOMPARE(name, tmp + QStringLiteral("temp_00002.vbs"));
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("Vel\n"));
}

void TestCommon::uniqueTempFileNameFailsWhenNothingCanBeCreated()
{
    if (geteuid() == 0)
        QSKIP("root can write into a read-only folder");
    QTemporaryDir dir;
    // The folder is made read and search only for its owner and TMPDIR points there, so no file
    // can be created and std::runtime_error is expected; write permission is given back so
    // QTemporaryDir can remove the folder.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir.path().toUtf8());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, UniqueTempFileName(QStringLiteral(".sh")));
    qputenv("TMPDIR", saved);
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestCommon::internetProxy_data()
{
    QTest::addColumn<QString>("httpProxy");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<QString>("expected");
    // A scheme, user and path are stripped to host:port, a bare host:port is kept, and no_proxy
    // "*" turns the proxy off.
    QTest::newRow("none") << QString() << QString() << QString();
    QTest::newRow("url with user") << QStringLiteral("http://u:p@proxy.lan:3128/") << QString()
                                   << QStringLiteral("proxy.lan:3128");
    QTest::newRow("bare host:port")
        << QStringLiteral("proxy.lan:8080") << QString() << QStringLiteral("proxy.lan:8080");
    QTest::newRow("no_proxy everything")
        << QStringLiteral("proxy.lan:8080") << QStringLiteral("*") << QString();
}

void TestCommon::internetProxy()
{
    QFETCH(QString, httpProxy);
    QFETCH(QString, noProxy);
    QFETCH(QString, expected);
    // The upper-case HTTP_PROXY is unset so only the row's lower-case values decide the result.
    qunsetenv("HTTP_PROXY");
    qputenv("http_proxy", httpProxy.toUtf8());
    qputenv("no_proxy", noProxy.toUtf8());
    QCOMPARE(GetInternetProxy(), expected);
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
}

namespace {

bool isOpenDescriptor(int fd)
{
    // F_GETFD fails on a descriptor number that is not open.
    return ::fcntl(fd, F_GETFD) != -1;
}

// Does nothing; it is installed only so SIGUSR1 interrupts a blocked write.
void ignoreSignal(int) {}

} // namespace

void TestCommon::fileDescriptorClosesOnce()
{
    int ends[2];
    // Two real descriptors whose open state fcntl can check.
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor owner;
    {
        FileDescriptor first(ends[0]);
        owner = std::move(first);
        QVERIFY(!first);
    }
    // The moved-from object went without closing what owner holds now.
    QVERIFY(isOpenDescriptor(ends[0]));

    // Taking another descriptor closes the one held.
    owner.reset(ends[1]);
    QVERIFY(!isOpenDescriptor(ends[0]));
    QVERIFY(isOpenDescriptor(ends[1]));

    // release hands the number out without closing it and leaves owner empty, so assigning an
    // empty FileDescriptor afterwards closes nothing.
    const int released = owner.release();
    QVERIFY(!owner);
    owner = FileDescriptor();
    QVERIFY(isOpenDescriptor(released));
    // A close the system refuses is reported (the atomic profile write depends on it).
    FileDescriptor closing(released);
    QVERIFY(closing.close());
    QVERIFY(!closing);
    // The number was closed just above, so a second close fails and close returns false.
    QVERIFY(!FileDescriptor(released).close());
}

void TestCommon::writeAllThroughSlowReader()
{
    // A pipe that holds one page, a reader that takes small bites, and a signal before
    // every bite: the writer's write returns early over and over, with part of its bytes
    // written or (blocked with none written) with EINTR.
    struct sigaction interrupting = {};
    interrupting.sa_handler = ignoreSignal;
    sigemptyset(&interrupting.sa_mask);
    interrupting.sa_flags = 0; // no SA_RESTART: the write comes back to writeAll
    struct sigaction previous = {};
    QCOMPARE(::sigaction(SIGUSR1, &interrupting, &previous), 0);
    const auto restore = qScopeGuard([&] { ::sigaction(SIGUSR1, &previous, nullptr); });

    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    ::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096);

    // One mebibyte, far more than the pipe holds, so writeAll must loop many times; the size and
    // byte comparison at the end show nothing was lost or doubled.
    QByteArray data(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    std::atomic<bool> ok = false;
    std::thread writer([&] {
        ok = writeAll(writeEnd.get(), data.constData(), size_t(data.size()));
        // Closing the write end after writeAll makes read return 0 once the data is drained, which
        // ends the reading loop.
        writeEnd.reset();
    });

    QByteArray received;
    char bite[512];
    for (;;) {
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        // The signal goes to the writer thread before every read; a read interrupted itself is
        // retried, while an error or end of file ends the loop.
        const ssize_t n = ::read(readEnd.get(), bite, sizeof bite);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(bite, n);
    }
    writer.join();
    QVERIFY(ok);
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);
}

void TestCommon::runtimeLibrary_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<QString>("error"); // empty: the function is found

    QTest::newRow("found") << QStringLiteral("libz.so.1") << QByteArray("inflate") << QString();
    // A library older or newer than the one built against may lack a function.
    QTest::newRow("function missing")
        << QStringLiteral("libz.so.1") << QByteArray("ringtell_no_such_function")
        << QStringLiteral("libz.so.1 lacks ringtell_no_such_function: ");
    QTest::newRow("library missing")
        << QStringLiteral("libringtell-no-such-library.so.7") << QByteArray("inflate")
        << QStringLiteral("libringtell-no-such-library.so.7 could not be loaded: ");
}

void TestCommon::runtimeLibrary()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, symbol);
    QFETCH(QString, error);
    RuntimeLibrary opened(library);
    int (*function)() = nullptr;
    // resolve returns whether the symbol was found and sets function only then, so both must agree
    // with whether an error is expected.
    QCOMPARE(opened.resolve(function, symbol.constData()), error.isEmpty());
    QCOMPARE(function != nullptr, error.isEmpty());
    if (error.isEmpty()) {
        QVERIFY(opened.errorString().isEmpty());
    } else {
        QVERIFY2(opened.errorString().startsWith(error), qPrintable(opened.errorString()));
        // The loader's own reason follows.
        QVERIFY(opened.errorString().size() > error.size());
    }
}

int main(int argc, char** argv)
{
    // When TST_COMMON_LOG_WRITER is set, this process is a writer started by
    // logSharedByTwoProcessesKeepsEveryLine: it writes its lines and exits before any
    // QCoreApplication or test is made.
    const QString writer = qEnvironmentVariable(logWriterVariable);
    if (!writer.isEmpty())
        return runLogWriter(writer);
    QCoreApplication app(argc, argv);
    TestCommon test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_common.moc"
