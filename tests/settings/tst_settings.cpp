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
};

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

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
