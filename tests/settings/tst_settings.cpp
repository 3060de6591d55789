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

    // Every row of the settings table.
    void everyRowReadsItsDefault_data();
    void everyRowReadsItsDefault();
    void everyRowFoundInAnyCase_data();
    void everyRowFoundInAnyCase();
    void everyRowCutAtCapacity_data();
    void everyRowCutAtCapacity();
    void portRows_data();
    void portRows();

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

void TestSettings::rowPerSetting()
{
    QTest::addColumn<Setting>("setting");
    for (const Setting setting : Settings::all())
        QTest::newRow(qPrintable(Settings::name(setting))) << setting;
}

QString TestSettings::sampleValue(Setting setting, int variant)
{
    switch (Settings::kind(setting)) {
    case SettingKind::Number:
        return QString::number(7 + variant);
    case SettingKind::Port:
        return QString::number(8080 + variant);
    case SettingKind::Text:
        break;
    }
    return QStringLiteral("Zoë, x;y") + QString::number(variant);
}

QString TestSettings::loadedText(Setting setting)
{
    TAppSettings record;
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
        if (TAppSettings::Holds(setting))
            QCOMPARE(loadedText(setting), def);
    };

    readsDefault(); // missing
    WriteSetting(name, QStringLiteral("x"));
    WriteSetting(name, QString());
    readsDefault(); // stored empty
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
    for (const QString& spelling :
         {Settings::name(setting).toLower(), Settings::name(setting).toUpper()}) {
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
    const int capacity = Settings::capacity(setting);
    // A character outside the BMP right at the capacity: a cut by UTF-16 units would split it.
    const QString kept =
        capacity > 0 ? QString(capacity - 1, QLatin1Char('1')) + QStringLiteral("\U0001F4DE")
                     : QString(1000, QLatin1Char('1'));
    const QString stored = kept + QStringLiteral("234");
    WriteSetting(Settings::name(setting), stored);
    const QString expected = capacity > 0 ? kept : stored;
    QCOMPARE(Settings::text(setting), expected);
    if (TAppSettings::Holds(setting) && capacity > 0)
        QCOMPARE(loadedText(setting), expected);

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
            const bool readsDefault = t.port < 0;
            const QString text = readsDefault ? def : t.text;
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

    if (!stored.isNull())
        WriteSetting(Settings::name(setting), stored);
    // The one parsing of a port, used by the sharing classes and the dialog as well.
    const QString read = stored.isEmpty() ? Settings::defaultText(setting) : stored;
    QCOMPARE(int(ParsePort(read).value_or(0)), port);

    const TPortSetting value = Settings::port(setting);
    QCOMPARE(value.text, read.trimmed());
    QCOMPARE(int(value.port), port);
    QCOMPARE(value.isValid(), port != 0);
    QCOMPARE(value.off, off);

    if (!TAppSettings::Holds(setting))
        return;
    // The record keeps a port held as text as it was stored (the server reports it as
    // typed); one held as a number is the port, 0 when off, InvalidPort otherwise.
    TAppSettings record;
    record.Load({setting});
    if (Settings::capacity(setting) > 0)
        QCOMPARE(record.ValueText(setting), read);
    else
        QCOMPARE(record.ValueText(setting).toInt(), port != 0 ? port
                                                    : off     ? 0
                                                              : TAppSettings::InvalidPort);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
