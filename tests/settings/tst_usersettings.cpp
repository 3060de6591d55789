// The settings of a person who may not write the machine's file, through the library.
// test_user_settings.sh runs this as a user it makes, with the machine's file (root's,
// read-only to them) holding a list of links and some settings; run as root it skips.
#include "links/TLinkStore.h"
#include "settings/Settings.h"

#include <QFile>
#include <QtTest>

#include <unistd.h>

class TestUserSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exitStoresOnlyChanges();
    void linkListCopiedWithFirstChange();

private:
    static QByteArray bytes(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray m_machine;
};

void TestUserSettings::initTestCase()
{
    if (::geteuid() == 0)
        QSKIP("needs a user who may not write the machine's file: test_user_settings.sh runs "
              "it as one");
    QVERIFY2(!qEnvironmentVariableIsSet("RINGTELL_SETTINGS"), "the XDG pair is under test");
    m_machine = bytes(SettingsFiles::machineFile());
    QVERIFY(m_machine.contains("[DDESetup]"));
    QVERIFY(!QFile::exists(SettingsFiles::userFile()));
}

void TestUserSettings::exitStoresOnlyChanges()
{
    // As the desktop program's exit does: everything it read is written back.
    TAppSettings s;
    const auto all = {Setting::Mode,     Setting::Modem,     Setting::ServerPort,
                      Setting::Language, Setting::Directory, Setting::SpeakCallerInfo};
    s.Load(all);
    QVERIFY(s.Save(all));
    QVERIFY(!QFile::exists(SettingsFiles::userFile())); // nothing changed, nothing copied
    s.SpeakCallerInfo = 1;
    QVERIFY(s.Save(all));
    QCOMPARE(bytes(SettingsFiles::userFile()), QByteArray("[Settings]\nSpeakCallerInfo=1\n"));
    QCOMPARE(bytes(SettingsFiles::machineFile()), m_machine);
}

void TestUserSettings::linkListCopiedWithFirstChange()
{
    const QStringList machineList = TLinkStore::LoadApplicationList();
    QCOMPARE(machineList, (QStringList{QStringLiteral("Mail"), QStringLiteral("Phone")}));
    TLinkStore::WriteLinkValue(QStringLiteral("Mail"), QStringLiteral("Commands"),
                               QStringLiteral("notify-send \"@CIN\""));
    // The whole list came along: the person's list is the machine's plus the change.
    QCOMPARE(TLinkStore::LoadApplicationList(), machineList);
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Phone"), QStringLiteral("Type")),
             QStringLiteral("DDE"));
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Mail"), QStringLiteral("Commands")),
             QStringLiteral("notify-send \"@CIN\""));
    TLinkStore::DeleteLink(QStringLiteral("Phone"));
    QCOMPARE(TLinkStore::LoadApplicationList(), QStringList{QStringLiteral("Mail")});
    QCOMPARE(bytes(SettingsFiles::machineFile()), m_machine);
    QVERIFY(bytes(SettingsFiles::userFile()).contains("[DDESetup]"));
}

QTEST_GUILESS_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
