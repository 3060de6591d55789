#include "settings/Settings.h"

#include <QFile>
#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(SettingsFilePath()); }
    void defaultsOnFirstRun();
    void roundTripInSettingsSection();
    void emptyValueReadsAsDefault();
    void nonDecimalIntegerReadsAsDefault();
    void capacitiesCutOnAssignment();
    void unwritableStoreIsSilent();
    void valuesComeBackAsWritten_data();
    void valuesComeBackAsWritten();
    void handWrittenFileReadAsItStands();
    void saveWritesOnlyWhatWasLoaded();
    void validPorts_data();
    void validPorts();

private:
    static void writeFile(const QByteArray& bytes);
    static QByteArray fileBytes();
};

void TestSettings::writeFile(const QByteArray& bytes)
{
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
    QVERIFY2(text.contains("[Settings]") && text.contains("Modem=/dev/ttyUSB0"), text);
}

void TestSettings::emptyValueReadsAsDefault()
{
    WriteSetting(QStringLiteral("ServerPort"), QString());
    QCOMPARE(ReadSetting(QStringLiteral("ServerPort"), QStringLiteral("50134")),
             QStringLiteral("50134"));
}

void TestSettings::nonDecimalIntegerReadsAsDefault()
{
    WriteSetting(QStringLiteral("SpeakCallerInfo"), QStringLiteral("yes"));
    QCOMPARE(ReadIntSetting(QStringLiteral("SpeakCallerInfo"), 0), 0);
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("2"));
    QCOMPARE(ReadIntSetting(QStringLiteral("Mode"), 0), 2);
}

void TestSettings::capacitiesCutOnAssignment()
{
    TAppSettings s;
    s.VFCallerName = QString(300, QLatin1Char('x'));
    QCOMPARE(s.VFCallerName.text().size(), 250);
    s.ServerPort = QStringLiteral("123456789012");
    QCOMPARE(s.ServerPort.text(), QStringLiteral("1234567890"));
}

void TestSettings::unwritableStoreIsSilent()
{
    const QByteArray saved = qgetenv("RINGTELL_SETTINGS");
    // A folder that is a plain file cannot be written, not even by root.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    qputenv("RINGTELL_SETTINGS", (blocker.fileName() + QStringLiteral("/Ringtell.conf")).toUtf8());
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("1"));
    QCOMPARE(ReadIntSetting(QStringLiteral("Mode"), 0), 0);
    qputenv("RINGTELL_SETTINGS", saved);
}

void TestSettings::valuesComeBackAsWritten_data()
{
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
    writeFile("[settings]\r\n"
              "mode=1\r\n"
              "VFCALLERNAME = /snd/a,b.wav\r\n"
              "Directory=Das \xc3\x96rtliche;x\r\n");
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

    TAppSettings empty;
    empty.Save({Setting::Mode, Setting::Language, Setting::ServerPort});
    QCOMPARE(fileBytes(), before);

    TAppSettings s;
    s.Load({Setting::Mode, Setting::ServerPort, Setting::Directory});
    QCOMPARE(s.Mode, 1);
    QCOMPARE(s.ServerPort.text(), QStringLiteral("4000"));
    QCOMPARE(s.Directory.text(), QStringLiteral("(NONE)"));
    QVERIFY(!s.WasLoaded(Setting::Language));
    s.Mode = 0;
    s.Language = 3;
    s.Save({Setting::Mode, Setting::Language, Setting::ServerPort});
    QCOMPARE(ReadIntSetting(QStringLiteral("Mode"), -1), 0);
    QCOMPARE(ReadIntSetting(QStringLiteral("Language"), -1), 2);
}

void TestSettings::validPorts_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("valid");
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

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
