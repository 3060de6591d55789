// Test needs: sound server
#include "RecordingView.h"

#include "announce/TAnnouncer.h"
#include "announce/TVelSpeech.h"
#include "announce/media/TEspeakEngine.h"
#include "announce/media/TamWavePro.h"
#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

#include <cmath>

#include <sys/stat.h>

/**
 * The announcer on the real sound path: Qt Multimedia playing into the null sink of the
 * private PulseAudio that run-isolated starts for this test, espeak-ng speaking. Voice
 * files are short sine tones of known length. The announcer's own events, stamped on
 * arrival, show order and timing; a recording of the sink's monitor shows what was heard.
 */
class TestAnnouncer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. It checks that the test sink is named, then writes the voice
    // files into the sounds folder: two sine tones of known length, a text file, an empty file and
    // a named pipe. It also wires the tick counter.
    void initTestCase();
    void init();
    void cleanup();

    void announcesInOrderAndIsHeard();
    void announcementCases_data();
    void announcementCases();
    // Suspends the sink so one playback can neither end nor fail, and checks that the announcer's
    // limit ends it and logs it.
    void stuckPlaybackIsStopped();
    void inAProcessOfItsOwn_data();
    void inAProcessOfItsOwn();
    // Does nothing in a normal run. It only works when inAProcessOfItsOwn starts this binary again
    // with RINGTELL_TEST_CHILD set.
    void childAnnouncement();
    void voiceOfTheUsersLanguage_data();
    void voiceOfTheUsersLanguage();
    void controllerAnnouncesActiveCallsOnly_data();
    void controllerAnnouncesActiveCallsOnly();
    void callerChangedDuringAnnouncementIsSpoken();

private:
    // One announcement part as the watch slots record it. Times are milliseconds of m_clock and
    // tick counts are m_ticks, each taken when the signal arrived.
    struct Part
    {
        TAnnouncer::Part part;
        QString what;
        qint64 start = -1;
        // Stays -1 until the matching partEnded arrives.
        qint64 end = -1;
        // The difference between ticksAtEnd and ticksAtStart shows how many 20 ms timeouts the
        // event loop delivered while the part ran.
        int ticksAtStart = 0;
        int ticksAtEnd = 0;
    };

    // Every voice file path resolves into this folder under AppFolder(), which initTestCase
    // creates and fills.
    QString sound(const QString& name) const
    {
        return AppFolder() + QStringLiteral("sounds/") + name;
    }
    void watch(TAnnouncer& announcer);
    /** The parts as "file:NAME" (file name only) or "speech:TEXT", in order of start. */
    QStringList partNames() const;
    // Starts one caller announcement from settings that carry only the caller-info fields. An
    // empty file name passes an empty path, so that part has no voice file.
    void announce(const QString& nameFile, const QString& numberFile, int speak = 1);
    QStringList logLines() const;
    static void setSinkSuspended(bool suspended);

    // Created once with the test object and not recreated in init. Every announcer in the tests
    // uses it, including the form's announcer in the controller tests.
    TEspeakEngine m_speech;
    // Created in init and destroyed in cleanup after the announcer, which is given this pointer
    // through SetPlayer.
    std::unique_ptr<TamWavePro> m_player;
    std::unique_ptr<TAnnouncer> m_announcer;
    // The caller lambdas read these two at the moment the announcer asks, so a test can change
    // them before announcing.
    QString m_callerName;
    QString m_callerNumber;
    // Filled by the slots that watch() connects, one entry per partStarted, in order of arrival.
    QList<Part> m_parts;
    // Every value the announcer passes to the menu switch. One announcement gives {false, true}.
    QList<bool> m_menu;
    QElapsedTimer m_clock;
    /** Ticks every 20 ms: it counts only while the event loop runs. */
    QTimer m_ticker;
    // Reset to zero in init and raised only by m_ticker's timeout.
    int m_ticks = 0;
};

namespace {

// These are the exact lengths of the two tone files. Checks compare against nine tenths of them,
// for example 400 * 9 / 10 = 360 ms.
constexpr int nameToneMs = 400;
constexpr int numberToneMs = 300;

/** A sine tone as a 16-bit mono wave file of the given length. */
void writeTone(const QString& path, int ms, double hz)
{
    // At 22050 Hz a 400 ms tone has 22050 * 400 / 1000 = 8820 samples, or 17640 bytes. A 300 ms
    // tone has 6615 samples.
    const int rate = 22050;
    QByteArray samples;
    const int count = rate * ms / 1000;
    samples.resize(count * 2);
    for (int i = 0; i < count; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * hz * i / rate)),
                                samples.data() + 2 * i);
    QFile f(path);
    // QVERIFY returns from writeTone only, so the caller goes on even if the file could not be
    // opened.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The raw little-endian samples get the header that TVelSpeech::WaveOf builds for this rate.
    // The amplitude 8000 is well above loudMs's threshold of 300.
    f.write(TVelSpeech::WaveOf(samples, rate));
}

/**
 * Records the test sink's monitor as 16-bit mono samples at 22050 Hz. The recording comes in
 * behind what is played, by the sound server's buffering and more on a loaded machine: what
 * a test expects to hear is waited for, not taken at the moment the playback ended.
 */
class SinkRecorder
{
public:
    // Ends parec and waits for it, so the recording process does not outlive the test function
    // that made the recorder.
    ~SinkRecorder()
    {
        m_parec.terminate();
        m_parec.waitForFinished(30000);
    }
    // The format given to parec, raw signed 16-bit little-endian mono at 22050 Hz, is the format
    // loudMs assumes when it reads the bytes back.
    void start()
    {
        m_parec.start(QStringLiteral("parec"),
                      {QStringLiteral("-d"),
                       qEnvironmentVariable("RINGTELL_TEST_SINK") + QStringLiteral(".monitor"),
                       QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                       QStringLiteral("--rate=22050"), QStringLiteral("--channels=1"),
                       QStringLiteral("--latency-msec=20")});
        QVERIFY2(m_parec.waitForStarted(30000), qPrintable(m_parec.errorString()));
        // The monitor delivers silence while nothing plays: data means it is recording.
        QTRY_VERIFY_WITH_TIMEOUT(m_parec.bytesAvailable() > 0, 60000);
    }
    /** Milliseconds of sound louder than quiet noise recorded so far, in 10 ms windows. */
    int loudMs()
    {
        // Output is gathered into m_pcm, so every call measures the whole recording from its start
        // and not just the new data.
        m_pcm += m_parec.readAllStandardOutput();
        const auto* s = reinterpret_cast<const qint16*>(m_pcm.constData());
        // An odd trailing byte is dropped by the integer division, and a trailing part window
        // waits for the next call.
        const qsizetype count = m_pcm.size() / 2;
        // 220 samples at 22050 Hz are about 10 ms, so each loud window adds 10. A 400 ms tone
        // spans about 40 windows, roughly 400 ms.
        const int window = 220;
        int loud = 0;
        for (qsizetype i = 0; i + window <= count; i += window) {
            double sum = 0;
            for (int k = 0; k < window; ++k)
                sum += double(s[i + k]) * s[i + k];
            // A window counts as loud when its root mean square exceeds 300. A full-height tone of
            // amplitude 8000 has an RMS of about 5657.
            if (std::sqrt(sum / window) > 300)
                loud += 10;
        }
        return loud;
    }

private:
    QProcess m_parec;
    QByteArray m_pcm;
};

} // namespace

void TestAnnouncer::initTestCase()
{
    // SinkRecorder and setSinkSuspended address the sink only by this variable's name.
    QVERIFY(!qEnvironmentVariable("RINGTELL_TEST_SINK").isEmpty());
    QVERIFY(QDir().mkpath(AppFolder() + QStringLiteral("sounds")));
    writeTone(sound(QStringLiteral("name.wav")), nameToneMs, 440);
    writeTone(sound(QStringLiteral("number.wav")), numberToneMs, 660);
    QFile text(sound(QStringLiteral("text.wav")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("This is a text file, not a sound.\n");
    text.close();
    // Opening for writing truncates the file to zero bytes. The QFile closes at the end of the
    // function, so the file stays empty.
    QFile empty(sound(QStringLiteral("empty.wav")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    // The test's own child processes set up the same folder again.
    const QString pipe = sound(QStringLiteral("pipe.wav"));
    // mkfifo fails when the path already exists, so any pipe left by an earlier run is removed
    // first.
    QFile::remove(pipe);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    m_ticker.setInterval(20);
    // The counter rises only when the event loop delivers timeouts. That is what the tick checks
    // in the tests rely on.
    connect(&m_ticker, &QTimer::timeout, this, [this] { ++m_ticks; });
}

// Each test starts with no log file and no settings file. logLines and the controller tests then
// see only what that test produced. The test also gets a new player and announcer watched by
// watch().
void TestAnnouncer::init()
{
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    QFile::remove(SettingsFilePath());
    qputenv("RINGTELL_LINES", "");
    m_player = std::make_unique<TamWavePro>();
    m_announcer = std::make_unique<TAnnouncer>();
    m_announcer->SetPlayer(m_player.get());
    m_announcer->SetSpeechEngine(&m_speech);
    m_callerName = QStringLiteral("Ann");
    m_callerNumber = QStringLiteral("42");
    // The lambdas read the members when called, so announcementCases can set m_callerName before
    // announcing.
    m_announcer->SetCaller([this] { return m_callerName; }, [this] { return m_callerNumber; });
    m_announcer->SetMenuSwitch([this](bool on) { m_menu << on; });
    m_parts.clear();
    m_menu.clear();
    m_clock.start();
    m_ticks = 0;
    m_ticker.start();
    watch(*m_announcer);
}

// The announcer is destroyed before the player it was given. LC_ALL is set back here because
// voiceOfTheUsersLanguage leaves its own value in LC_ALL.
void TestAnnouncer::cleanup()
{
    m_ticker.stop();
    m_announcer.reset();
    m_player.reset();
    qputenv("LC_ALL", "C.UTF-8");
}

// Can be called on any announcer; the controller tests use it on the form's announcer. Each
// partEnded must match the most recent partStarted in kind and text, so a part that ends out of
// order fails the test.
void TestAnnouncer::watch(TAnnouncer& announcer)
{
    connect(&announcer, &TAnnouncer::partStarted, this,
            [this](TAnnouncer::Part part, const QString& what) {
                m_parts << Part{part, what, m_clock.elapsed(), -1, m_ticks, 0};
            });
    connect(&announcer, &TAnnouncer::partEnded, this,
            [this](TAnnouncer::Part part, const QString& what) {
                QVERIFY(!m_parts.isEmpty());
                Part& last = m_parts.last();
                QCOMPARE(last.part, part);
                QCOMPARE(last.what, what);
                last.end = m_clock.elapsed();
                last.ticksAtEnd = m_ticks;
            });
}

// Voice files are named by file name only, so a full path under AppFolder compares equal to
// "file:name.wav". Any other kind of part is shown as speech.
QStringList TestAnnouncer::partNames() const
{
    QStringList names;
    for (const Part& p : m_parts)
        names << (p.part == TAnnouncer::Part::VoiceFile
                      ? QStringLiteral("file:") + QFileInfo(p.what).fileName()
                      : QStringLiteral("speech:") + p.what);
    return names;
}

// The checks after each call read m_parts straight away. They expect AnnounceCaller to have run
// the whole announcement before it returns.
void TestAnnouncer::announce(const QString& nameFile, const QString& numberFile, int speak)
{
    TAppSettings settings;
    settings.SpeakCallerInfo = speak;
    settings.VFCallerName = nameFile.isEmpty() ? QString() : sound(nameFile);
    settings.VFCallerNumber = numberFile.isEmpty() ? QString() : sound(numberFile);
    m_announcer->AnnounceCaller(settings);
}

// Returns an empty list when the log file is missing, which is the same as nothing logged. Lines
// are split on CRLF, and each keeps the text after its first "]  " separator.
QStringList TestAnnouncer::logLines() const
{
    QFile f(AppFolder() + QStringLiteral("ringtell.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n")))
        if (!line.isEmpty())
            lines << line.section(QStringLiteral("]  "), 1);
    return lines;
}

// Runs pactl suspend-sink on the test sink with 1 or 0. It waits up to 30 s and expects exit code
// 0.
void TestAnnouncer::setSinkSuspended(bool suspended)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("suspend-sink"), qEnvironmentVariable("RINGTELL_TEST_SINK"),
                 suspended ? QStringLiteral("1") : QStringLiteral("0")});
    QVERIFY(pactl.waitForFinished(30000));
    QCOMPARE(pactl.exitCode(), 0);
}

// ---------------------------------------------------------------- announcements

void TestAnnouncer::announcesInOrderAndIsHeard()
{
    // start() returns only once the monitor delivers data, so the whole announcement falls inside
    // the recording.
    SinkRecorder recorder;
    recorder.start();
    announce(QStringLiteral("name.wav"), QStringLiteral("number.wav"));

    // The expected order is the name's file, then the name spoken, then the number's file, then
    // the number spoken.
    QCOMPARE(partNames(),
             (QStringList{QStringLiteral("file:name.wav"), QStringLiteral("speech:Ann"),
                          QStringLiteral("file:number.wav"), QStringLiteral("speech:42")}));
    // Each part must end no earlier than it started and start no earlier than the previous part
    // ended, so no two parts overlap.
    for (qsizetype i = 0; i < m_parts.size(); ++i) {
        const Part& p = m_parts.at(i);
        QVERIFY2(p.end >= p.start, qPrintable(partNames().at(i)));
        if (i > 0)
            QVERIFY2(p.start >= m_parts.at(i - 1).end, qPrintable(partNames().at(i)));
    }
    // A voice file's wait lasts at least as long as its sound.
    QVERIFY(m_parts.at(0).end - m_parts.at(0).start >= nameToneMs * 9 / 10);
    QVERIFY(m_parts.at(2).end - m_parts.at(2).start >= numberToneMs * 9 / 10);
    // The event loop kept running while the speech played.
    QVERIFY(m_parts.at(1).ticksAtEnd - m_parts.at(1).ticksAtStart >= 3);
    QVERIFY(m_parts.at(3).ticksAtEnd - m_parts.at(3).ticksAtStart >= 3);
    // The menu is switched off once when the announcement begins and on once when it ends.
    QCOMPARE(m_menu, (QList<bool>{false, true}));
    // No log lines means no part of the announcement failed.
    QCOMPARE(logLines(), QStringList());
    // Both tones and some speech reached the sink.
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.loudMs() >= (nameToneMs + numberToneMs) * 9 / 10 + 200,
                              qPrintable(QString::number(recorder.loudMs())), 60000);
}

void TestAnnouncer::announcementCases_data()
{
    // A file column that is empty gives no voice file for that part. failedFiles lists, in order,
    // the files expected in the log.
    QTest::addColumn<QString>("nameFile");
    QTest::addColumn<QString>("numberFile");
    QTest::addColumn<QString>("callerName");
    QTest::addColumn<int>("speak");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QStringList>("failedFiles");

    // A voice file that is not there, or no file at all, skips its file and its speech.
    QTest::newRow("only the number's file")
        << QString() << QStringLiteral("number.wav") << QStringLiteral("Ann") << 1
        << QStringList{QStringLiteral("file:number.wav"), QStringLiteral("speech:42")}
        << QStringList();
    // "." resolves to the sounds folder itself and pipe.wav is the named pipe from initTestCase.
    // Neither produces a part or a log line.
    QTest::newRow("a folder and a pipe as voice files")
        << QStringLiteral(".") << QStringLiteral("pipe.wav") << QStringLiteral("Ann") << 1
        << QStringList() << QStringList();
    // The name's file still plays. An empty caller name has nothing to say, and the empty number
    // column leaves no number part.
    QTest::newRow("empty name") << QStringLiteral("name.wav") << QString() << QString() << 1
                                << QStringList{QStringLiteral("file:name.wav")} << QStringList();
    // One that is there and cannot be played is logged, and the announcement goes on with
    // the speech.
    QTest::newRow("name's file is no sound")
        << QStringLiteral("text.wav") << QString() << QStringLiteral("Ann") << 1
        << QStringList{QStringLiteral("file:text.wav"), QStringLiteral("speech:Ann")}
        << QStringList{QStringLiteral("text.wav")};
    QTest::newRow("name's file is empty")
        << QStringLiteral("empty.wav") << QString() << QStringLiteral("Ann") << 1
        << QStringList{QStringLiteral("file:empty.wav"), QStringLiteral("speech:Ann")}
        << QStringList{QStringLiteral("empty.wav")};
    // The missing gone.wav is skipped silently. The empty number file is logged, and the number is
    // still spoken after it.
    QTest::newRow("missing name's file, empty number's file")
        << QStringLiteral("gone.wav") << QStringLiteral("empty.wav") << QStringLiteral("Ann") << 1
        << QStringList{QStringLiteral("file:empty.wav"), QStringLiteral("speech:42")}
        << QStringList{QStringLiteral("empty.wav")};
    // With speaking off, nothing plays and the menu switch is never called.
    QTest::newRow("speaking switched off")
        << QStringLiteral("name.wav") << QStringLiteral("number.wav") << QStringLiteral("Ann") << 0
        << QStringList() << QStringList();
}

// Each expected log line is the language's msgErrorInPlaying text, the full path and " => ", for
// example the prefix then AppFolder()/sounds/text.wav then " => ". Something must follow that
// prefix.
void TestAnnouncer::announcementCases()
{
    QFETCH(QString, nameFile);
    QFETCH(QString, numberFile);
    QFETCH(QString, callerName);
    QFETCH(int, speak);
    QFETCH(QStringList, parts);
    QFETCH(QStringList, failedFiles);

    m_callerName = callerName;
    announce(nameFile, numberFile, speak);
    QCOMPARE(partNames(), parts);
    // The menu goes off and on again for every announcement, and is left alone without one.
    QCOMPARE(m_menu, speak ? (QList<bool>{false, true}) : QList<bool>());
    QStringList expectedLog;
    for (const QString& f : failedFiles)
        expectedLog << LanguageText(QStringLiteral("msgErrorInPlaying")) + sound(f) +
                           QStringLiteral(" => ");
    const QStringList log = logLines();
    QCOMPARE(log.size(), expectedLog.size());
    for (qsizetype i = 0; i < log.size(); ++i) {
        QVERIFY2(log.at(i).startsWith(expectedLog.at(i)), qPrintable(log.at(i)));
        QVERIFY2(log.at(i).size() > expectedLog.at(i).size(), "the player's message is missing");
    }
}

void TestAnnouncer::stuckPlaybackIsStopped()
{
    // A suspended sink takes no sound: the playback neither ends nor fails by itself.
    m_announcer->SetPlaybackLimits(1000, 20000);
    setSinkSuspended(true);
    // This must return by the announcer's own limit, since the sink stays suspended until it does.
    m_announcer->PlayVoiceFile(sound(QStringLiteral("name.wav")));
    setSinkSuspended(false);
    const QStringList log = logLines();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(LanguageText(QStringLiteral("msgErrorInPlaying")) +
                                    sound(QStringLiteral("name.wav")) +
                                    QStringLiteral(" => the playback did not end within ")),
             qPrintable(log.first()));
    // Even with nothing played, the part's wait is not shorter than the tone.
    QVERIFY(m_parts.first().end - m_parts.first().start >= nameToneMs);

    // Once the sink takes sound again, so does the player.
    m_announcer->SetPlaybackLimits(TAnnouncer::EndMarginMs, TAnnouncer::UnknownDurationMs);
    m_announcer->PlayVoiceFile(sound(QStringLiteral("number.wav")));
    // Still one log line: the second file played without error.
    QVERIFY2(logLines().size() == 1, qPrintable(logLines().join(QLatin1Char('\n'))));
    QVERIFY(m_parts.last().end - m_parts.last().start >= numberToneMs * 9 / 10);
}

void TestAnnouncer::inAProcessOfItsOwn_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("parts");
    // parts is what the child prints, and logged is how many log lines the child leaves behind.
    QTest::addColumn<int>("logged");

    // No speech engine: the files still play, nothing is said and nothing logged.
    QTest::newRow("no voice") << QStringLiteral("no voice")
                              << QStringList{QStringLiteral("file:name.wav"),
                                             QStringLiteral("file:number.wav")}
                              << 0;
    // No sound device: each file is logged, speech fails unreported, the rest goes on.
    QTest::newRow("no sound device")
        << QStringLiteral("no sound device")
        << QStringList{QStringLiteral("file:name.wav"), QStringLiteral("speech:Ann"),
                       QStringLiteral("file:number.wav"), QStringLiteral("speech:42")}
        << 2;
    // The program is asked to end while the name's file plays: the rest is dropped.
    QTest::newRow("quit") << QStringLiteral("quit") << QStringList{QStringLiteral("file:name.wav")}
                          << 0;
}

void TestAnnouncer::inAProcessOfItsOwn()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, parts);
    QFETCH(int, logged);

    // The speech engine and the sound devices are set up once per process, and a quit
    // ends every event loop of the process afterwards.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RINGTELL_TEST_CHILD"), setup);
    // The child is pointed at a socket path under AppFolder that this test never creates, so it
    // finds no sound server there.
    if (setup == QLatin1String("no sound device"))
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QStringLiteral("unix:") + AppFolder() + QStringLiteral("no-server"));
    child.setProcessEnvironment(env);
    // The same test binary runs only childAnnouncement. RINGTELL_TEST_CHILD tells it which setup
    // to use.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childAnnouncement")});
    QVERIFY(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // Exit code 0 means every check in the child passed. Its output is shown when it fails.
    QVERIFY2(child.exitCode() == 0, qPrintable(out));
    QStringList childParts;
    // The child prints each part as "part NAME". mid(5) strips the "part " prefix.
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("part ")))
            childParts << line.mid(5);
    QCOMPARE(childParts, parts);

    // The child writes into the same AppFolder log, which its own init cleared first, so the log
    // is read here.
    const QStringList log = logLines();
    QCOMPARE(log.size(), logged);
    for (const QString& line : log)
        QVERIFY2(line.startsWith(LanguageText(QStringLiteral("msgErrorInPlaying"))) &&
                     line.endsWith(QStringLiteral(".wav => no sound device")),
                 qPrintable(line));
}

// When run as a child, init has already built the announcer, the player and the watch slots.
void TestAnnouncer::childAnnouncement()
{
    const QString setup = qEnvironmentVariable("RINGTELL_TEST_CHILD");
    if (setup.isEmpty())
        QSKIP("run by inAProcessOfItsOwn in a process of its own");
    if (setup == QLatin1String("no voice")) {
        const QString noData = AppFolder() + QStringLiteral("no-speech-data");
        QVERIFY(QDir().mkpath(noData));
        // The first engine of the process decides where espeak-ng's data is.
        TEspeakEngine withoutData(noData);
        // An engine with an empty data folder reports no usable sample rate. A TVelSpeech over it
        // reports a negative result and cannot speak.
        QVERIFY(withoutData.SampleRate() <= 0);
        TVelSpeech speech(&withoutData, {});
        QVERIFY(speech.ResultCode() < 0);
        QVERIFY(!speech.SpeakText(QStringLiteral("Ann")));
    }
    if (setup == QLatin1String("quit"))
        connect(m_announcer.get(), &TAnnouncer::partStarted, this,
                [] { QCoreApplication::exit(0); });
    announce(QStringLiteral("name.wav"), QStringLiteral("number.wav"));
    // The menu is still switched off and back on, even in the case cut short by the quit.
    QCOMPARE(m_menu, (QList<bool>{false, true}));
    // Written to standard output for inAProcessOfItsOwn to parse.
    for (const QString& p : partNames())
        std::printf("part %s\n", qPrintable(p));
}

void TestAnnouncer::voiceOfTheUsersLanguage_data()
{
    // An empty value leaves that variable unset. The rows expect LC_ALL to win over LC_MESSAGES,
    // and LC_MESSAGES over LANG.
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("voice");

    const QString english = QStringLiteral("en-gb"); // espeak-ng's default voice "en"
    QTest::newRow("German") << QStringLiteral("de_DE.UTF-8") << QString() << QString()
                            << QStringLiteral("de");
    QTest::newRow("French of France")
        << QStringLiteral("fr_FR.UTF-8") << QString() << QString() << QStringLiteral("fr-fr");
    QTest::newRow("American English")
        << QStringLiteral("en_US.UTF-8") << QString() << QString() << QStringLiteral("en-us");
    // The territory falls away when espeak-ng offers no voice for it, so de_AT gives "de".
    QTest::newRow("territory not offered")
        << QStringLiteral("de_AT.UTF-8@euro") << QString() << QString() << QStringLiteral("de");
    QTest::newRow("C locale") << QStringLiteral("C.UTF-8") << QString() << QString() << english;
    QTest::newRow("POSIX") << QStringLiteral("POSIX") << QString() << QString() << english;
    QTest::newRow("language espeak-ng lacks")
        << QStringLiteral("xx_YY.UTF-8") << QString() << QString() << english;
    QTest::newRow("nothing set") << QString() << QString() << QString() << english;
    QTest::newRow("LC_MESSAGES before LANG")
        << QString() << QStringLiteral("fr_FR.UTF-8") << QStringLiteral("de_DE.UTF-8")
        << QStringLiteral("fr-fr");
    QTest::newRow("LANG alone") << QString() << QString() << QStringLiteral("de_DE.UTF-8")
                                << QStringLiteral("de");
    QTest::newRow("LC_ALL before all")
        << QStringLiteral("de_DE.UTF-8") << QStringLiteral("fr_FR.UTF-8")
        << QStringLiteral("en_US.UTF-8") << QStringLiteral("de");
}

void TestAnnouncer::voiceOfTheUsersLanguage()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, voice);

    // An empty value unsets the variable instead of setting it to an empty string.
    const auto set = [](const char* name, const QString& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    };
    const QByteArray oldMessages = qgetenv("LC_MESSAGES");
    const QByteArray oldLang = qgetenv("LANG");
    set("LC_ALL", lcAll);
    set("LC_MESSAGES", lcMessages);
    set("LANG", lang);
    // LC_MESSAGES and LANG are restored right after this construction, so the voice is chosen when
    // TVelSpeech is built. LC_ALL stays set until cleanup.
    TVelSpeech speech(&m_speech, {});
    set("LC_MESSAGES", QString::fromUtf8(oldMessages));
    set("LANG", QString::fromUtf8(oldLang));
    // The engine must report a positive result code before its voice language is compared.
    QVERIFY(speech.ResultCode() > 0);
    QCOMPARE(speech.VoiceLanguage(), voice);
}

// ---------------------------------------------------------------- in the controller

void TestAnnouncer::controllerAnnouncesActiveCallsOnly_data()
{
    // mode is written as the Mode setting; the row names call 0, 1 and 2 Active, Passive and
    // Server. Only Active without service mode announces. "ANN" is the name passed with the call.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("service");
    QTest::addColumn<QStringList>("parts");

    const QStringList announced{QStringLiteral("file:name.wav"), QStringLiteral("speech:ANN")};
    QTest::newRow("Active") << 0 << false << announced;
    QTest::newRow("Passive") << 1 << false << QStringList();
    QTest::newRow("Server") << 2 << false << QStringList();
    QTest::newRow("service, Active") << 0 << true << QStringList();
}

void TestAnnouncer::controllerAnnouncesActiveCallsOnly()
{
    QFETCH(int, mode);
    QFETCH(bool, service);
    QFETCH(QStringList, parts);

    // The settings file that init removed is written afresh, so the form reads only these values.
    WriteSetting(QStringLiteral("Mode"), QString::number(mode));
    WriteSetting(QStringLiteral("SpeakCallerInfo"), QStringLiteral("1"));
    WriteSetting(QStringLiteral("VFCallerName"), sound(QStringLiteral("name.wav")));
    RecordingView view;
    TRingtellForm form;
    // The form's announcer gets the test's player and speech engine, and watch() records its parts
    // in m_parts.
    form.Announcer().SetPlayer(m_player.get());
    form.Announcer().SetSpeechEngine(&m_speech);
    watch(form.Announcer());
    // Service mode starts through StartApplication without a view. Otherwise the form gets the
    // recording view and FormCreate.
    if (service) {
        form.SetServiceMode(true);
        form.StartApplication();
    } else {
        form.SetView(&view);
        form.FormCreate({});
    }
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("ANN"), 12);
    QCOMPARE(partNames(), parts);
    // The menu switches reach the RecordingView here, not m_menu. They are expected only when
    // something was announced.
    QCOMPARE(view.menuStates, parts.isEmpty() ? QList<bool>() : (QList<bool>{false, true}));
    // After the event, the call handler must not be left busy.
    QVERIFY(!form.CallHandlerBusy());
}

void TestAnnouncer::callerChangedDuringAnnouncementIsSpoken()
{
    WriteSetting(QStringLiteral("SpeakCallerInfo"), QStringLiteral("1"));
    WriteSetting(QStringLiteral("VFCallerName"), sound(QStringLiteral("name.wav")));
    RecordingView view;
    TRingtellForm form;
    form.Announcer().SetPlayer(m_player.get());
    form.Announcer().SetSpeechEngine(&m_speech);
    watch(form.Announcer());
    form.SetView(&view);
    form.FormCreate({});
    // A second event of the same call (its number again, now with the name) names the
    // caller while the name's file plays; the handler is busy, so only its values count.
    connect(&form.Announcer(), &TAnnouncer::partStarted, this,
            [&form](TAnnouncer::Part part, const QString& what) {
                if (part == TAnnouncer::Part::VoiceFile && what.endsWith(QLatin1String("name.wav")))
                    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("LATER"), 12);
            });
    // The first event carries the number with an empty name.
    form.amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
    QCOMPARE(partNames(),
             (QStringList{QStringLiteral("file:name.wav"), QStringLiteral("speech:LATER")}));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestAnnouncer)
#include "tst_announcer.moc"
