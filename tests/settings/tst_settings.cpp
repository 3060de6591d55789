/*
 * Tests the settings layer: name-based ReadSetting/WriteSetting, the typed Settings functions
 * keyed by the Setting enum, the TAppSettings record with Load and Save, and the choice of files.
 * init removes the settings file before each test. The second half of the tests uses XdgFolders to
 * unset $RINGTELL_SETTINGS and point the person's and the machine's configuration folders into a
 * temporary folder, so the pair of files can be checked byte by byte. The "every row" tests take
 * one data row per entry of Settings::all(), so a new setting is covered by them without new test
 * code.
 */
#include "links/TLinkStore.h"
#include "settings/Settings.h"

#include <QFile>
#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Removes whatever file SettingsFilePath names at that moment, so writes from earlier tests do
    // not carry over.
    void init() { QFile::remove(SettingsFilePath()); }
    void defaultsOnFirstRun();
    void roundTripInSettingsSection();
    void emptyValueReadsAsDefault();
    void nonDecimalIntegerReadsAsDefault();
    void capacitiesCutOnAssignment();
    void writeStoredNowhereIsReported_data();
    void writeStoredNowhereIsReported();
    void valuesComeBackAsWritten_data();
    void valuesComeBackAsWritten();
    void handWrittenFileReadAsItStands();
    void saveWritesOnlyWhatWasLoaded();
    void validPorts_data();
    void validPorts();

    // Every row of the settings table.
    void everyRowReadsItsDefault_data();
    void everyRowReadsItsDefault();
    void everyRowFoundInAnyCase_data();
    void everyRowFoundInAnyCase();
    void everyRowCutAtCapacity_data();
    void everyRowCutAtCapacity();
    void portRows_data();
    void portRows();

    // The XDG pair of files, without $RINGTELL_SETTINGS.
    void xdgFilesWithoutSettingsVariable();
    void ownFileReadFirst();
    void writesKeepToTheirFile();
    void machineRefusalFallsBackToOwnFile();
    void olderIniReadThenCopied();
    void daemonKeepsToMachineFile();
    void linkListKeptWhole();

private:
    static void writeFile(const QByteArray& bytes);
    static QByteArray fileBytes();
    /** One data row per setting, named after it, with the column "setting". */
    static void rowPerSetting();
    /** A value of the setting's kind that is not its default; variants differ. */
    static QString sampleValue(Setting setting, int variant = 0);
    /** What the record holds after Load when the stored text reads as text. */
    static QString loadedText(Setting setting);
};

Q_DECLARE_METATYPE(Setting)

namespace {

/**
 * The XDG layout in a folder of the test's own: $RINGTELL_SETTINGS unset, a person's
 * folder (XDG_CONFIG_HOME) and two machine folders (XDG_CONFIG_DIRS), all put back at the
 * end.
 */
class XdgFolders
{
public:
    // Each variable is saved together with whether it was set at all, so the destructor can unset
    // the ones that were unset instead of setting them empty.
    XdgFolders()
    {
        for (const char* name : {"RINGTELL_SETTINGS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME"})
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qunsetenv("RINGTELL_SETTINGS");
        qputenv("HOME", path("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        // Two machine folders, colon-separated as XDG_CONFIG_DIRS requires, so tests can check
        // which one is used.
        qputenv("XDG_CONFIG_DIRS", (path("etc1") + QLatin1Char(':') + path("etc2")).toUtf8());
    }
    ~XdgFolders()
    {
        for (const auto& [name, value, set] : m_saved) {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        // Scope and failure handler are global; tests change them, so they go back to User scope
        // and no handler.
        SettingsFiles::setScope(SettingsFiles::Scope::User);
        SettingsFiles::setFailureHandler({});
    }
    XdgFolders(const XdgFolders&) = delete;
    XdgFolders& operator=(const XdgFolders&) = delete;

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    /** Ringtell.conf (or another file name) in the Vel Consulting folder of a config folder. */
    QString file(const char* folder, const char* name = "Ringtell.conf") const
    {
        return path(folder) + QStringLiteral("/Vel Consulting/") + QLatin1String(name);
    }
    QString user() const { return file("config"); }
    QString machine() const { return file("etc1"); }

    static void put(const QString& file, const QByteArray& bytes)
    {
        // Creates the parent folders first, because a fresh temporary folder has none of them.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray bytes(const QString& file)
    {
        QFile f(file);
        // A missing file reads as empty bytes, which tests compare against.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    /** A plain file where a folder is expected: nothing can be written beneath it, not even by
     * root. */
    QString blocked(const char* name) const
    {
        // Writes a file at that path, so creating a folder there fails; the expected reason is "is
        // not a folder".
        put(path(name), "not a folder");
        return path(name);
    }

private:
    QTemporaryDir m_dir;
    struct Saved
    {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

QString textOf(Setting s)
{
    return Settings::text(s);
}

// Turns a UTF-8 literal into a QString, keeping the data rows short.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

void TestSettings::writeFile(const QByteArray& bytes)
{
    // Writes raw bytes into the current settings file, so tests can set up exact spellings and
    // line ends.
    QFile f(SettingsFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray TestSettings::fileBytes()
{
    QFile f(SettingsFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestSettings::defaultsOnFirstRun()
{
    // No file exists after init, so the defaults passed in come back.
    QCOMPARE(ReadSetting(QStringLiteral("ServerPort"), QStringLiteral("50134")),
             QStringLiteral("50134"));
    QCOMPARE(ReadIntSetting(QStringLiteral("Mode"), 0), 0);
}

void TestSettings::roundTripInSettingsSection()
{
    WriteSetting(QStringLiteral("Modem"), QStringLiteral("/dev/ttyUSB0"));
    WriteSetting(QStringLiteral("Directory"), QStringLiteral("Example, Inc."));
    QCOMPARE(ReadSetting(QStringLiteral("Modem"), QString()), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(ReadSetting(QStringLiteral("Directory"), QString()), QStringLiteral("Example, Inc."));
    QFile f(SettingsFilePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Values go under a [Settings] section as key=value lines.
    QVERIFY2(text.contains("[Settings]") && text.contains("Modem=/dev/ttyUSB0"), text);
}

void TestSettings::emptyValueReadsAsDefault()
{
    // A value stored empty reads like a missing one.
    WriteSetting(QStringLiteral("ServerPort"), QString());
    QCOMPARE(ReadSetting(QStringLiteral("ServerPort"), QStringLiteral("50134")),
             QStringLiteral("50134"));
}

void TestSettings::nonDecimalIntegerReadsAsDefault()
{
    // A non-decimal text reads as the given default, while "2" reads as 2.
    WriteSetting(QStringLiteral("SpeakCallerInfo"), QStringLiteral("yes"));
    QCOMPARE(ReadIntSetting(QStringLiteral("SpeakCallerInfo"), 0), 0);
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("2"));
    QCOMPARE(ReadIntSetting(QStringLiteral("Mode"), 0), 2);
}

void TestSettings::capacitiesCutOnAssignment()
{
    TAppSettings s;
    // VFCallerName holds at most 250 characters and ServerPort at most 10: 300 x's become 250, and
    // "123456789012" becomes "1234567890".
    s.VFCallerName = QString(300, QLatin1Char('x'));
    QCOMPARE(s.VFCallerName.text().size(), 250);
    s.ServerPort = QStringLiteral("123456789012");
    QCOMPARE(s.ServerPort.text(), QStringLiteral("1234567890"));
}

void TestSettings::writeStoredNowhereIsReported_data()
{
    QTest::addColumn<QString>("single");     // $RINGTELL_SETTINGS, or empty for the XDG pair
    QTest::addColumn<QString>("userFolder"); // XDG_CONFIG_HOME
    QTest::addColumn<QString>("machineFolder");
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<QStringList>("refusing"); // the folders the report names
    // RINGTELL_SETTINGS names a file below blocker, which is a plain file and cannot hold one.
    QTest::newRow("one file") << u("blocker/Ringtell.conf") << u("config") << u("etc")
                              << Setting::Mode << QStringList{u("blocker")};
    // Both the person's and the machine's folders are blocked, so the reasons name both.
    QTest::newRow("neither file") << QString() << u("blocker") << u("blocker2") << Setting::Mode
                                  << QStringList{u("blocker2"), u("blocker")};
    // A person's own file would take it, but the daemon would never read it there.
    QTest::newRow("daemon's setting") << QString() << u("config") << u("blocker")
                                      << Setting::WebPort << QStringList{u("blocker")};
}

void TestSettings::writeStoredNowhereIsReported()
{
    QFETCH(QString, single);
    QFETCH(QString, userFolder);
    QFETCH(QString, machineFolder);
    QFETCH(Setting, setting);
    QFETCH(QStringList, refusing);
    XdgFolders folders;
    // Each refusing folder becomes a plain file before the write.
    for (const QString& name : refusing)
        folders.blocked(qPrintable(name));
    if (!single.isEmpty())
        qputenv("RINGTELL_SETTINGS", folders.path(qPrintable(single)).toUtf8());
    qputenv("XDG_CONFIG_HOME", folders.path(qPrintable(userFolder)).toUtf8());
    qputenv("XDG_CONFIG_DIRS", folders.path(qPrintable(machineFolder)).toUtf8());
    QList<SettingsFailure> reports;
    // Collects every report; XdgFolders' destructor clears the handler again.
    SettingsFiles::setFailureHandler([&](const SettingsFailure& f) { reports << f; });
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));

    // The write fails and changes nothing: the setting still reads its default.
    QVERIFY(!Settings::write(setting, QStringLiteral("2")));
    QCOMPARE(Settings::text(setting), Settings::defaultText(setting));
    QCOMPARE(reports.size(), 1);
    // One report naming the one setting, with a reason giving the path of each blocked folder.
    QCOMPARE(reports.first().names, QStringList{Settings::name(setting)});
    for (const QString& name : refusing)
        QVERIFY2(reports.first().reasons.contains(folders.path(qPrintable(name)) +
                                                  QStringLiteral(" is not a folder")),
                 qPrintable(reports.first().reasons));
    QFile log(AppFolder() + QStringLiteral("ringtell.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The same report text also goes to the log.
    QVERIFY(log.readAll().contains(reports.first().text().toUtf8()));
    // Nothing of a person's own was made on the way.
    if (userFolder == QLatin1String("config"))
        QVERIFY(!QFile::exists(folders.user()));
}

void TestSettings::valuesComeBackAsWritten_data()
{
    // Characters with a meaning in ini files, blanks, quotes and non-Latin text; each must read
    // back exactly as written.
    QTest::addColumn<QString>("value");
    QTest::newRow("comma") << QStringLiteral("/snd/a,b.wav");
    QTest::newRow("semicolon") << QStringLiteral("Das Örtliche;x");
    QTest::newRow("hash and equals") << QStringLiteral("#1 = first");
    QTest::newRow("blanks around") << QStringLiteral("  padded  ");
    QTest::newRow("tab inside") << QStringLiteral("a\tb");
    QTest::newRow("in quotes") << QStringLiteral("\"quoted\"");
    QTest::newRow("one quote") << QStringLiteral("\"");
    QTest::newRow("brackets") << QStringLiteral("[Settings]");
    QTest::newRow("backslashes") << QStringLiteral("C:\\Sounds\\a.wav");
    QTest::newRow("not latin") << QStringLiteral("Zoë Ärger 電話 ☎");
}

void TestSettings::valuesComeBackAsWritten()
{
    QFETCH(QString, value);
    WriteSetting(QStringLiteral("VFCallerName"), value);
    QCOMPARE(ReadSetting(QStringLiteral("VFCallerName"), QString()), value);
    // Written again unchanged, the file stays as it is.
    const QByteArray before = fileBytes();
    WriteSetting(QStringLiteral("VFCallerName"), value);
    QCOMPARE(fileBytes(), before);
}

void TestSettings::handWrittenFileReadAsItStands()
{
    // Lower-case section and key, blanks around =, CR LF line ends and a UTF-8 value; all of them
    // read as written.
    writeFile("[settings]\r\n"
              "mode=1\r\n"
              "VFCALLERNAME = /snd/a,b.wav\r\n"
              "Directory=Das \xc3\x96rtliche;x\r\n");
    // Section and key names match in any case.
    QCOMPARE(ReadIntSetting(QStringLiteral("Mode"), 0), 1);
    QCOMPARE(ReadSetting(QStringLiteral("VFCallerName"), QString()),
             QStringLiteral("/snd/a,b.wav"));
    QCOMPARE(ReadSetting(QStringLiteral("Directory"), QString()), QStringLiteral("Das Örtliche;x"));

    // A changed value keeps the line's spelling and every other byte of the file.
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("2"));
    QCOMPARE(fileBytes(), QByteArray("[settings]\r\n"
                                     "mode=2\r\n"
                                     "VFCALLERNAME = /snd/a,b.wav\r\n"
                                     "Directory=Das \xc3\x96rtliche;x\r\n"));
}

void TestSettings::saveWritesOnlyWhatWasLoaded()
{
    writeFile("[Settings]\nMode=1\nLanguage=2\nServerPort=4000\n");
    const QByteArray before = fileBytes();

    // A record that loaded nothing saves nothing, even when names are passed to Save.
    TAppSettings empty;
    empty.Save({Setting::Mode, Setting::Language, Setting::ServerPort});
    QCOMPARE(fileBytes(), before);

    TAppSettings s;
    s.Load({Setting::Mode, Setting::ServerPort, Setting::Directory});
    QCOMPARE(s.Mode, 1);
    QCOMPARE(s.ServerPort.text(), QStringLiteral("4000"));
    // Directory is not in the file, so the record holds its default text.
    QCOMPARE(s.Directory.text(), QStringLiteral("(NONE)"));
    // Language was not loaded, so Save below skips it: the file keeps Language=2 though the record
    // holds 3.
    QVERIFY(!s.WasLoaded(Setting::Language));
    s.Mode = 0;
    s.Language = 3;
    s.Save({Setting::Mode, Setting::Language, Setting::ServerPort});
    // Mode was loaded, so its change is written.
    QCOMPARE(ReadIntSetting(QStringLiteral("Mode"), -1), 0);
    QCOMPARE(ReadIntSetting(QStringLiteral("Language"), -1), 2);
}

void TestSettings::validPorts_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("valid");
    // Only plain decimal 1 to 65535 is valid; a sign, a blank or an empty text is not.
    QTest::newRow("default") << QStringLiteral("50134") << true;
    QTest::newRow("lowest") << QStringLiteral("1") << true;
    QTest::newRow("highest") << QStringLiteral("65535") << true;
    QTest::newRow("zero") << QStringLiteral("0") << false;
    QTest::newRow("too high") << QStringLiteral("99999") << false;
    QTest::newRow("letters") << QStringLiteral("abc") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("negative") << QStringLiteral("-1") << false;
    QTest::newRow("plus sign") << QStringLiteral("+80") << false;
    QTest::newRow("blank inside") << QStringLiteral("80 80") << false;
}

void TestSettings::validPorts()
{
    QFETCH(QString, port);
    QFETCH(bool, valid);
    QCOMPARE(IsValidPort(port), valid);
}

void TestSettings::rowPerSetting()
{
    QTest::addColumn<Setting>("setting");
    // Rows are named after the settings, so QTest reports failures by setting name.
    for (const Setting setting : Settings::all())
        QTest::newRow(qPrintable(Settings::name(setting))) << setting;
}

QString TestSettings::sampleValue(Setting setting, int variant)
{
    switch (Settings::kind(setting)) {
    case SettingKind::Number:
        // Variant 1 gives 8, 8081 or the text ending in 1, so a second write differs from the
        // first.
        return QString::number(7 + variant);
    case SettingKind::Port:
        return QString::number(8080 + variant);
    case SettingKind::Text:
        break;
    }
    // A non-ASCII letter, a comma and a semicolon, which the ini handling must keep.
    return QStringLiteral("Zoë, x;y") + QString::number(variant);
}

QString TestSettings::loadedText(Setting setting)
{
    TAppSettings record;
    // Loads just this one setting into a fresh record.
    record.Load({setting});
    return record.ValueText(setting);
}

void TestSettings::everyRowReadsItsDefault_data()
{
    rowPerSetting();
}

void TestSettings::everyRowReadsItsDefault()
{
    QFETCH(Setting, setting);
    const QString name = Settings::name(setting);
    const QString def = Settings::defaultText(setting);
    const auto readsDefault = [&] {
        switch (Settings::kind(setting)) {
        case SettingKind::Number:
            QCOMPARE(Settings::number(setting), def.toInt());
            break;
        case SettingKind::Port:
            QCOMPARE(Settings::port(setting).text, def);
            break;
        case SettingKind::Text:
            QCOMPARE(Settings::text(setting), def);
            break;
        }
        // Only settings that the record holds can be checked through it.
        if (TAppSettings::Holds(setting))
            QCOMPARE(loadedText(setting), def);
    };

    readsDefault(); // missing
    // Writing "x" and then an empty text leaves the key present but empty, which must still read
    // the default.
    WriteSetting(name, QStringLiteral("x"));
    WriteSetting(name, QString());
    readsDefault(); // stored empty
    // For numbers, a non-numeric stored text gives the default number while text() still returns
    // what is stored.
    if (Settings::kind(setting) == SettingKind::Number) {
        WriteSetting(name, QStringLiteral("yes"));
        readsDefault();
        QCOMPARE(Settings::text(setting), QStringLiteral("yes")); // the text stays as stored
    }
}

void TestSettings::everyRowFoundInAnyCase_data()
{
    rowPerSetting();
}

void TestSettings::everyRowFoundInAnyCase()
{
    QFETCH(Setting, setting);
    const QString value = sampleValue(setting);
    // The key is written once all lower case and once all upper case.
    for (const QString& spelling :
         {Settings::name(setting).toLower(), Settings::name(setting).toUpper()}) {
        // The section name is in capitals too.
        writeFile("[SETTINGS]\n" + spelling.toUtf8() + '=' + value.toUtf8() + '\n');
        QCOMPARE(Settings::text(setting), value);
        if (Settings::kind(setting) == SettingKind::Number)
            QCOMPARE(Settings::number(setting), value.toInt());
        if (Settings::kind(setting) == SettingKind::Port)
            QCOMPARE(int(Settings::port(setting).port), value.toInt());
        if (TAppSettings::Holds(setting))
            QCOMPARE(loadedText(setting), value);

        // A write replaces that line, in its spelling, and adds none.
        const QString other = sampleValue(setting, 1);
        Settings::write(setting, other);
        // The line keeps its spelling and only its value changes; no second key is added.
        QCOMPARE(fileBytes(), "[SETTINGS]\n" + spelling.toUtf8() + '=' + other.toUtf8() + '\n');
    }
}

void TestSettings::everyRowCutAtCapacity_data()
{
    rowPerSetting();
}

void TestSettings::everyRowCutAtCapacity()
{
    QFETCH(Setting, setting);
    // A capacity of 0 or less means no limit: a 1000-character value is then stored whole.
    const int capacity = Settings::capacity(setting);
    // A character outside the BMP right at the capacity: a cut by UTF-16 units would split it.
    const QString kept =
        capacity > 0 ? QString(capacity - 1, QLatin1Char('1')) + QStringLiteral("\U0001F4DE")
                     : QString(1000, QLatin1Char('1'));
    // With capacity 250: 249 ones plus the emoji make 250 characters but 251 UTF-16 units; "234"
    // is appended and has to be cut off, leaving the emoji whole.
    const QString stored = kept + QStringLiteral("234");
    WriteSetting(Settings::name(setting), stored);
    const QString expected = capacity > 0 ? kept : stored;
    QCOMPARE(Settings::text(setting), expected);
    if (TAppSettings::Holds(setting) && capacity > 0)
        QCOMPARE(loadedText(setting), expected);

    // The typed write cuts the value on storing, so the name-based read sees the cut value.
    Settings::write(setting, stored);
    QCOMPARE(ReadSetting(Settings::name(setting), QString()), expected);
}

void TestSettings::portRows_data()
{
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("port"); // 0: no port
    QTest::addColumn<bool>("off");

    const struct
    {
        const char* name;
        QString text;
        int port; // -1: the default's reading
    } texts[] = {
        {"missing", QString(), -1},
        {"empty", QStringLiteral(""), -1},
        {"zero", QStringLiteral("0"), 0},
        {"above 65535", QStringLiteral("65536"), 0},
        {"letters", QStringLiteral("abc"), 0},
        {"blank before", QStringLiteral(" 80"), 80},
        {"letter after", QStringLiteral("80x"), 0},
        {"lowest", QStringLiteral("1"), 1},
        {"highest", QStringLiteral("65535"), 65535},
    };
    for (const Setting setting : Settings::all()) {
        if (Settings::kind(setting) != SettingKind::Port)
            continue;
        const QString def = Settings::defaultText(setting);
        // "0" turns off what a setting opens only where off is its default.
        const bool mayBeOff = def == QLatin1String("0");
        for (const auto& t : texts) {
            // For the missing and empty rows the default text is parsed instead, so the expected
            // port is the default's number.
            const bool readsDefault = t.port < 0;
            const QString text = readsDefault ? def : t.text;
            // Rows are tagged as setting name and case, such as "WebPort, zero".
            QTest::addRow("%s, %s", qPrintable(Settings::name(setting)), t.name)
                << setting << t.text << (readsDefault ? def.toInt() : t.port)
                << (mayBeOff && text == QLatin1String("0"));
        }
    }
}

void TestSettings::portRows()
{
    QFETCH(Setting, setting);
    QFETCH(QString, stored);
    QFETCH(int, port);
    QFETCH(bool, off);

    // A null text means missing: nothing is written, so no key exists.
    if (!stored.isNull())
        WriteSetting(Settings::name(setting), stored);
    // The one parsing of a port, used by the sharing classes and the dialog as well.
    const QString read = stored.isEmpty() ? Settings::defaultText(setting) : stored;
    QCOMPARE(int(ParsePort(read).value_or(0)), port);

    const TPortSetting value = Settings::port(setting);
    // text is trimmed, so " 80" is kept as "80".
    QCOMPARE(value.text, read.trimmed());
    QCOMPARE(int(value.port), port);
    // isValid is true exactly when a port from 1 to 65535 was read.
    QCOMPARE(value.isValid(), port != 0);
    QCOMPARE(value.off, off);

    if (!TAppSettings::Holds(setting))
        return;
    // The record keeps a port held as text as it was stored (the server reports it as
    // typed); one held as a number is the port, 0 when off, InvalidPort otherwise.
    TAppSettings record;
    record.Load({setting});
    // A capacity above 0 marks a port held as text.
    if (Settings::capacity(setting) > 0)
        QCOMPARE(record.ValueText(setting), read);
    else
        QCOMPARE(record.ValueText(setting).toInt(), port != 0 ? port
                                                    : off     ? 0
                                                              : TAppSettings::InvalidPort);
}

void TestSettings::xdgFilesWithoutSettingsVariable()
{
    XdgFolders folders;
    // With no file yet, the machine's goes into the first machine folder.
    QVERIFY(Settings::write(Setting::Mode, 1));
    QCOMPARE(XdgFolders::bytes(folders.machine()), QByteArray("[Settings]\nMode=1\n"));
    // SettingsFilePath follows the file in use.
    QCOMPARE(SettingsFilePath(), folders.machine());
    // A machine setting write does not create the person's file.
    QVERIFY(!QFile::exists(folders.user()));
    QCOMPARE(Settings::number(Setting::Mode), 1);

    // The first machine folder that has the file is the one read and written.
    QVERIFY(QFile::remove(folders.machine()));
    XdgFolders::put(folders.file("etc2"), "[Settings]\nModem=/dev/ttyS1\n");
    QCOMPARE(textOf(Setting::Modem), QStringLiteral("/dev/ttyS1"));
    // Mode is appended after the existing line, in the same file.
    QVERIFY(Settings::write(Setting::Mode, 2));
    QCOMPARE(XdgFolders::bytes(folders.file("etc2")),
             QByteArray("[Settings]\nModem=/dev/ttyS1\nMode=2\n"));
    QVERIFY(!QFile::exists(folders.machine()));

    // Without XDG_CONFIG_HOME a person's file is in ~/.config; without XDG_CONFIG_DIRS the
    // machine's is in /etc/xdg.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    QCOMPARE(SettingsFiles::userFile(),
             folders.path("home") + QStringLiteral("/.config/Vel Consulting/Ringtell.conf"));
    // The fallbacks are HOME/.config for the person's file and /etc/xdg for the machine's.
    QCOMPARE(SettingsFiles::machineFile(), QStringLiteral("/etc/xdg/Vel Consulting/Ringtell.conf"));
}

void TestSettings::ownFileReadFirst()
{
    XdgFolders folders;
    XdgFolders::put(folders.machine(), "[Settings]\nMode=1\nModem=/dev/ttyS0\nDirectory=Example\n");
    // The person's file uses a lower-case section and key and still overrides the machine's file.
    XdgFolders::put(folders.user(), "[settings]\nmode=2\nDirectory=\n");
    // Mode comes from the person's file (2), not the machine's (1).
    QCOMPARE(Settings::number(Setting::Mode), 2);
    QCOMPARE(textOf(Setting::Modem), QStringLiteral("/dev/ttyS0")); // the name it lacks
    // A name it holds is its own, also when empty: back to the default.
    QCOMPARE(textOf(Setting::Directory), QStringLiteral("(NONE)"));
}

void TestSettings::writesKeepToTheirFile()
{
    XdgFolders folders;
    XdgFolders::put(folders.machine(), "[Settings]\nMode=1\n");
    XdgFolders::put(folders.user(), "[Settings]\nLanguage=3\n");
    // Both at once: each goes to its file, one replacement each. A language put into the
    // machine's file would stay hidden behind the person's own.
    TAppSettings s;
    s.Load({Setting::Mode, Setting::Language});
    s.Mode = 2;
    s.Language = 1;
    // Save sends each setting to the file that holds it: Language to the person's file, Mode to
    // the machine's.
    QVERIFY(s.Save({Setting::Mode, Setting::Language}));
    QCOMPARE(XdgFolders::bytes(folders.user()), QByteArray("[Settings]\nLanguage=1\n"));
    QCOMPARE(XdgFolders::bytes(folders.machine()), QByteArray("[Settings]\nMode=2\n"));
    QCOMPARE(Settings::number(Setting::Language), 1);
}

void TestSettings::machineRefusalFallsBackToOwnFile()
{
    XdgFolders folders;
    // The machine folder is a plain file, so writing there fails.
    qputenv("XDG_CONFIG_DIRS", folders.blocked("etc").toUtf8());
    bool reported = false;
    SettingsFiles::setFailureHandler([&](const SettingsFailure&) { reported = true; });
    // Two changes in one call; the result lists the files that were written.
    const SettingsWriteResult result =
        Settings::write({{Setting::Language, QStringLiteral("2")}, {Setting::Mode, QString()}});
    QVERIFY(result.ok);
    // Falling back to the person's file counts as success, so no failure is reported.
    QVERIFY(!reported);
    QCOMPARE(result.files, QStringList{folders.user()});
    // Only the change: an empty Mode reads as nothing stored did.
    QCOMPARE(XdgFolders::bytes(folders.user()), QByteArray("[Settings]\nLanguage=2\n"));
    QCOMPARE(Settings::number(Setting::Language), 2);
}

void TestSettings::olderIniReadThenCopied()
{
    XdgFolders folders;
    // CR LF line ends and a second section holding a link entry; both must be carried into the
    // copy.
    const QByteArray old = "[Settings]\r\nMode=2\r\n[DDESetup]\r\nMail\\Type=VBS\r\n";
    XdgFolders::put(folders.file("etc2", "Ringtell.ini"), old);
    // Owner-only permissions on the old file, which the copy has to keep.
    QFile(folders.file("etc2", "Ringtell.ini"))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(Settings::number(Setting::Mode), 2);
    QCOMPARE(TLinkStore::LoadApplicationList(), QStringList{QStringLiteral("Mail")});
    // The old .ini is read, but the path already names the .conf file in the same folder.
    QCOMPARE(SettingsFilePath(), folders.file("etc2"));

    QVERIFY(Settings::write(Setting::Notify, 0));
    // The first write copies the old file to the new name with the change inside its section,
    // keeping the CR LF ends and the other section.
    QCOMPARE(XdgFolders::bytes(folders.file("etc2")),
             "[Settings]\r\nMode=2\r\nNotify=0\r\n[DDESetup]\r\nMail\\Type=VBS\r\n");
    // As private as the old file was: it may hold passwords.
    const QFile::Permissions kept = QFile(folders.file("etc2")).permissions();
    QVERIFY(kept.testFlag(QFile::WriteOwner) && !kept.testFlag(QFile::ReadGroup) &&
            !kept.testFlag(QFile::ReadOther));
    // The old file stays byte for byte as it was.
    QCOMPARE(XdgFolders::bytes(folders.file("etc2", "Ringtell.ini")), old);
    // The copy goes next to the old file in etc2, not into the first machine folder.
    QVERIFY(!QFile::exists(folders.machine()));
    // From now on the new file is the one read.
    QVERIFY(Settings::write(Setting::Mode, 1));
    QCOMPARE(Settings::number(Setting::Mode), 1);
}

void TestSettings::daemonKeepsToMachineFile()
{
    XdgFolders folders;
    XdgFolders::put(folders.machine(), "[Settings]\nMode=1\nWebPort=8080\n");
    XdgFolders::put(folders.user(), "[Settings]\nMode=2\nWebPort=9090\n");
    const QByteArray own = XdgFolders::bytes(folders.user());
    // The web page's settings are the daemon's, whoever reads or writes them.
    QCOMPARE(Settings::number(Setting::Mode), 2);
    // WebPort reads the machine's 8080, not the person's 9090, while Mode reads the person's 2.
    QCOMPARE(int(Settings::port(Setting::WebPort).port), 8080);
    // WebPort writes go to the machine's file as well.
    QVERIFY(Settings::write(Setting::WebPort, 7070));
    QCOMPARE(XdgFolders::bytes(folders.machine()),
             QByteArray("[Settings]\nMode=1\nWebPort=7070\n"));

    // In Machine scope there is no person's file at all: reads and writes use only the machine's
    // file.
    SettingsFiles::setScope(SettingsFiles::Scope::Machine);
    QCOMPARE(Settings::number(Setting::Mode), 1);
    QVERIFY(SettingsFiles::userFile().isEmpty());
    QVERIFY(Settings::write(Setting::Mode, 0));
    QCOMPARE(XdgFolders::bytes(folders.machine()),
             QByteArray("[Settings]\nMode=0\nWebPort=7070\n"));
    // The person's file stays untouched throughout.
    QCOMPARE(XdgFolders::bytes(folders.user()), own);
}

void TestSettings::linkListKeptWhole()
{
    XdgFolders folders;
    XdgFolders::put(folders.machine(), "[DDESetup]\nMail\\Type=VBS\nPhone\\Type=DDE\n");
    // The machine's list while a person has none of their own; changes go there (root).
    QCOMPARE(TLinkStore::LoadApplicationList(), (QStringList{u("Mail"), u("Phone")}));
    TLinkStore::WriteLinkValue(QStringLiteral("Mail"), QStringLiteral("Commands"),
                               QStringLiteral("notify"));
    // With no list of the person's own, the change goes into the machine's file.
    QVERIFY(XdgFolders::bytes(folders.machine()).contains("Mail\\Commands=notify"));
    QVERIFY(!QFile::exists(folders.user()));

    // A list of their own is the whole list: no link of the machine's joins it.
    XdgFolders::put(folders.user(), "[DDESetup]\nFax\\Type=VBS\n");
    // Once the person has a list, only that list is read.
    QCOMPARE(TLinkStore::LoadApplicationList(), QStringList{u("Fax")});
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Fax"), QStringLiteral("Type")),
             QStringLiteral("VBS"));
    // Deleting and writing change the person's list; the machine's file never gets Pager.
    TLinkStore::DeleteLink(QStringLiteral("Fax"));
    TLinkStore::WriteLinkValue(QStringLiteral("Pager"), QStringLiteral("Type"),
                               QStringLiteral("DDE"));
    QCOMPARE(TLinkStore::LoadApplicationList(), QStringList{u("Pager")});
    QVERIFY(!XdgFolders::bytes(folders.machine()).contains("Pager"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
