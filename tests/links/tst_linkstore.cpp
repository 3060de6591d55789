/*
 * Tests the link store kept in the settings file and the decisions of TLinkSetup, with no window
 * shown. Before each test, init removes the settings file, so links exist only where the test
 * writes them through TLinkStore or storeLink. The test then checks what TLinkStore reads back, or
 * what a TLinkSetup shows after FormCreate and a sequence of handler calls. attach routes every
 * question the setup asks to m_questions and answers it with m_answer. A test therefore sets
 * m_answer before the call that asks.
 */
#include "language/Clanguage.h"
#include "links/TLinkSetup.h"
#include "links/TLinkStore.h"
#include "settings/Settings.h"
#include "store/ProfileFile.h"

#include <QFile>
#include <QtTest>

/**
 * The link store in the settings file and the Remote Setup dialog's decisions, headless:
 * a real settings file in the test's own RINGTELL_SETTINGS, questions answered by the test.
 */
class TestLinkStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void namesAndValuesKeptAsWritten_data();
    void namesAndValuesKeptAsWritten();
    void layoutOfTheFile();
    void listIsSortedAndIgnoresCase();
    void deleteRemovesOnlyItsGroup();
    void readingCreatesTheLink();

    void startWithNoLinks();
    void startSelectsTheStoredPosition_data();
    void startSelectsTheStoredPosition();
    void settingThatIsNoNumber();
    void editsAreStoredAtOnce();
    void typeAloneIsNotStored();
    void otherLetterCaseLoadsTheLink();
    void newNameAnsweredNo();
    void newNameAnsweredYes();
    void newNameSortingBeforeMovesThePosition();
    void leavingEmptyBoxSelectsFirst();
    void newKeepsPokeFields();
    void deleteOnlyLinkThenClose();
    void deleteAnsweredNo();

private:
    void storeLink(const QString& name, const QString& type, const QString& topic,
                   const QString& commands = {});
    QString fileText() const;
    // Each question text the attached setup asked, in the order asked, so a test can check both
    // the wording and that nothing was asked.
    QStringList m_questions;
    // The reply given to every question. It is false unless the test sets it before the call that
    // asks.
    bool m_answer = false;
    void attach(TLinkSetup& setup);
};

// QtTest runs this before every test function. Removing the file drops all links and any stored
// CurrentDDESetting, so no test sees another's data.
void TestLinkStore::init()
{
    QFile::remove(SettingsFilePath());
    m_questions.clear();
    m_answer = false;
}

void TestLinkStore::attach(TLinkSetup& setup)
{
    // Replaces the setup's question callback with one that records the text and returns m_answer.
    // The lambda captures this, so the setup must not outlive the test object.
    setup.AskYesNo = [this](const QString& text) {
        m_questions << text;
        return m_answer;
    };
}

void TestLinkStore::storeLink(const QString& name, const QString& type, const QString& topic,
                              const QString& commands)
{
    // Writes all five keys of a link in one call. PokeData and PokeLocation are left empty, which
    // gives the full group layout checked in layoutOfTheFile.
    TLinkStore::WriteLinkValues(name, {{QStringLiteral("Type"), type},
                                       {QStringLiteral("Topic"), topic},
                                       {QStringLiteral("PokeData"), QString()},
                                       {QStringLiteral("PokeLocation"), QString()},
                                       {QStringLiteral("Commands"), commands}});
}

QString TestLinkStore::fileText() const
{
    QFile f(SettingsFilePath());
    // Returns an empty string when the file cannot be opened, for example when nothing has been
    // written since init removed it.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ---------------------------------------------------------------- store

void TestLinkStore::namesAndValuesKeptAsWritten_data()
{
    // Each row holds a name and a value built from characters a line-based file could misread:
    // line breaks, backslashes, blanks at the ends, quotes and brackets, '=', '%', ';', '#',
    // control characters and non-ASCII text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("Notify") << QStringLiteral("a.b.C \"x\" 1");
    QTest::newRow("lines") << QStringLiteral("Log") << QStringLiteral("echo 1\necho 2\r\n\n");
    QTest::newRow("backslashes") << QStringLiteral("C:\\tools\\app")
                                 << QStringLiteral("printf '\\n' \\\\ \\x41 \\");
    QTest::newRow("blank edges") << QStringLiteral(" spaced ") << QStringLiteral("  two  ");
    QTest::newRow("quoted") << QStringLiteral("[x]") << QStringLiteral("\"whole\"");
    QTest::newRow("key characters") << QStringLiteral("a=b%20;c") << QStringLiteral("k=v; # no");
    QTest::newRow("control characters")
        << QStringLiteral("tab\there") << QStringLiteral("bell\x07 tab\t end\x1b");
    QTest::newRow("unicode") << QStringLiteral("Grüße 📞") << QStringLiteral("Anruf von 📞 Müller");
}

void TestLinkStore::namesAndValuesKeptAsWritten()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    TLinkStore::WriteLinkValue(name, QStringLiteral("Commands"), value);
    // A second link is written after the tested one. If the first value broke the file's line
    // structure, this link or the setting written below would read back wrong.
    TLinkStore::WriteLinkValue(QStringLiteral("other"), QStringLiteral("Commands"),
                               QStringLiteral("x"));
    QCOMPARE(TLinkStore::ReadLinkValue(name, QStringLiteral("Commands")), value);
    // The name is listed exactly once and in the spelling it was written with.
    QCOMPARE(TLinkStore::LoadApplicationList().count(name), 1);
    // The file stays one line per value, and the rest of it readable.
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("other"), QStringLiteral("Commands")),
             QStringLiteral("x"));
    // A plain setting written after the links must still round-trip, so the [Settings] part of the
    // file also stayed readable.
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("1"));
    QCOMPARE(ReadSetting(QStringLiteral("Mode"), QString()), QStringLiteral("1"));
}

void TestLinkStore::layoutOfTheFile()
{
    // The expected text puts [Settings] first, then [DDESetup] with keys as name\key in the order
    // written. The newline in Commands is stored as the two characters backslash and n, which
    // keeps the value on one line.
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("0"));
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("a.b|/a/b"),
              QStringLiteral("a.b.C 1\na.b.D 2"));
    QCOMPARE(fileText(), QStringLiteral("[Settings]\nCurrentDDESetting=0\n[DDESetup]\n"
                                        "Notify\\Type=DDE\nNotify\\Topic=a.b|/a/b\n"
                                        "Notify\\PokeData=\nNotify\\PokeLocation=\n"
                                        "Notify\\Commands=a.b.C 1\\na.b.D 2\n"));
}

void TestLinkStore::listIsSortedAndIgnoresCase()
{
    storeLink(QStringLiteral("beta"), QStringLiteral("VBS"), QString());
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString());
    storeLink(QStringLiteral("gamma"), QStringLiteral("VBS"), QString());
    // Another spelling of a stored name is the same link.
    TLinkStore::WriteLinkValue(QStringLiteral("BETA"), QStringLiteral("Topic"),
                               QStringLiteral("t"));
    // Only three names are listed. The write under "BETA" found the stored "beta" and kept that
    // spelling instead of adding a fourth entry.
    QCOMPARE(
        TLinkStore::LoadApplicationList(),
        QStringList({QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
    // Both the link name and the key are matched regardless of case: "Beta" and "topic" find the
    // value written under "BETA" and "Topic".
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Beta"), QStringLiteral("topic")),
             QStringLiteral("t"));
}

void TestLinkStore::deleteRemovesOnlyItsGroup()
{
    // App2 and App\2 begin with the same letters as App, so deleting "app" must remove exactly the
    // App group and neither of these.
    storeLink(QStringLiteral("App"), QStringLiteral("DDE"), QStringLiteral("x"));
    storeLink(QStringLiteral("App2"), QStringLiteral("DDE"), QStringLiteral("y"));
    storeLink(QStringLiteral("App\\2"), QStringLiteral("DDE"), QStringLiteral("z"));
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("1"));
    TLinkStore::DeleteLink(QStringLiteral("app"));
    QCOMPARE(TLinkStore::LoadApplicationList(),
             QStringList({QStringLiteral("App2"), QStringLiteral("App\\2")}));
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("App\\2"), QStringLiteral("Topic")),
             QStringLiteral("z"));
    // Deleting a link leaves the stored position untouched, even though it now points at a
    // different entry.
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("1"));
}

void TestLinkStore::readingCreatesTheLink()
{
    // Reading a key of an unknown name returns an empty value and also adds the name to the list.
    QVERIFY(TLinkStore::ReadLinkValue(QStringLiteral("New one"), QStringLiteral("Type")).isEmpty());
    QCOMPARE(TLinkStore::LoadApplicationList(), QStringList{QStringLiteral("New one")});
    // An empty name is no link.
    QVERIFY(TLinkStore::ReadLinkValue(QString(), QStringLiteral("Type")).isEmpty());
    QCOMPARE(TLinkStore::LoadApplicationList().size(), 1);
}

// ---------------------------------------------------------------- dialog decisions

void TestLinkStore::startWithNoLinks()
{
    // With no links, FormCreate lists and selects nothing, and Link() equals a default TLink.
    // Leaving the empty name box asks no question, and no file is created.
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    QVERIFY(setup.Applications().isEmpty());
    QVERIFY(setup.ApplicationText().isEmpty());
    QCOMPARE(setup.Link(), TLink());
    setup.cbApplicationExit();
    QVERIFY(setup.ApplicationText().isEmpty());
    QVERIFY(m_questions.isEmpty());
    QVERIFY(!QFile::exists(SettingsFilePath())); // reading stored nothing
}

void TestLinkStore::startSelectsTheStoredPosition_data()
{
    // The setting is an index into the sorted list, Alpha at 0 and Beta at 1. An empty setting is
    // never written and selects the first entry. -1 and 2, which is one past the end, leave the
    // name empty and the link at its defaults.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("shown");
    QTest::newRow("missing: first") << QString() << QStringLiteral("Alpha");
    QTest::newRow("second") << QStringLiteral("1") << QStringLiteral("Beta");
    QTest::newRow("none selected") << QStringLiteral("-1") << QString();
    QTest::newRow("past the list") << QStringLiteral("2") << QString();
}

void TestLinkStore::startSelectsTheStoredPosition()
{
    QFETCH(QString, setting);
    QFETCH(QString, shown);
    // Beta is stored before Alpha, so the index must refer to the sorted order, not the order the
    // links were written.
    storeLink(QStringLiteral("Beta"), QStringLiteral("DDE"), QStringLiteral("b.c|/b/c"));
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString(), QStringLiteral("echo"));
    if (!setting.isEmpty())
        WriteSetting(QStringLiteral("CurrentDDESetting"), setting);
    TLinkSetup setup;
    setup.FormCreate();
    QCOMPARE(setup.ApplicationText(), shown);
    // DDELink is true only for the DDE-type Beta and VBSScript only for the VBS-type Alpha. When
    // nothing is shown, both are false.
    QCOMPARE(setup.Link().DDELink, shown == QLatin1String("Beta"));
    QCOMPARE(setup.Link().VBSScript, shown == QLatin1String("Alpha"));
    QCOMPARE(setup.Link().Topic,
             shown == QLatin1String("Beta") ? QStringLiteral("b.c|/b/c") : QString());
}

void TestLinkStore::settingThatIsNoNumber()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("DDE"), QStringLiteral("a|/a"));
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("first"));
    TLinkSetup setup;
    // A position that is no number makes FormCreate throw std::runtime_error. By then the list is
    // already filled, but no link has been loaded.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, setup.FormCreate());
    QCOMPARE(setup.Applications(), QStringList{QStringLiteral("Alpha")});
    QCOMPARE(setup.Link(), TLink());
}

void TestLinkStore::editsAreStoredAtOnce()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString());
    TLinkSetup setup;
    setup.FormCreate();
    // As the later checks show, after rbTypeScriptClick(true) the link is stored with type DDE
    // once a field changes.
    setup.rbTypeScriptClick(true);
    setup.SetTopic(QStringLiteral("org.x|/org/x"));
    setup.SetPokeData(QStringLiteral("@CIN"));
    setup.SetPokeLocation(QStringLiteral("Caller"));
    setup.SetCommands(QStringLiteral("org.x.A\norg.x.B"));
    // A second setup reads only the file. It sees the same link, so each Set call wrote its value
    // at once.
    TLinkSetup again;
    again.FormCreate();
    QCOMPARE(again.Link(), setup.Link());
    QVERIFY(again.Link().DDELink);
}

void TestLinkStore::typeAloneIsNotStored()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString());
    TLinkSetup setup;
    setup.FormCreate();
    setup.rbTypeScriptClick(true);
    // The type change alone leaves the stored type VBS.
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Alpha"), QStringLiteral("Type")),
             QStringLiteral("VBS"));
    setup.SetTopic(QStringLiteral("t"));
    // The first field edit writes the changed type together with the field.
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Alpha"), QStringLiteral("Type")),
             QStringLiteral("DDE"));
}

void TestLinkStore::otherLetterCaseLoadsTheLink()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString());
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("n|/n"));
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    // "NOTIFY" matches the listed "Notify" regardless of case, so its fields are loaded. Leaving
    // the box then asks nothing.
    setup.cbApplicationChange(QStringLiteral("NOTIFY"));
    QCOMPARE(setup.Link().Topic, QStringLiteral("n|/n"));
    setup.cbApplicationExit();
    QVERIFY(m_questions.isEmpty());
    setup.FormClose();
    // Notify is entry 1 after Alpha, so closing stores 1.
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("1"));
}

void TestLinkStore::newNameAnsweredNo()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString(), QStringLiteral("echo a"));
    storeLink(QStringLiteral("Beta"), QStringLiteral("DDE"), QStringLiteral("b|/b"));
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("1"));
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    setup.cbApplicationChange(QStringLiteral("Gamma"));
    // Typing the unlisted name Gamma clears the fields before any question is asked.
    QCOMPARE(setup.Link().Topic, QString()); // the fields are cleared for the new name
    m_answer = false;
    setup.cbApplicationExit();
    // Leaving the box asks once, with the language text for msgCreateSettingsFor followed by the
    // name and "]".
    QCOMPARE(m_questions, QStringList{LanguageText(QStringLiteral("msgCreateSettingsFor")) +
                                      QStringLiteral("Gamma]")});
    // Answering No selects the first entry, Alpha, not Beta where the dialog started, and loads
    // Alpha's commands. Nothing is stored for Gamma.
    QCOMPARE(setup.ApplicationText(), QStringLiteral("Alpha"));
    QCOMPARE(setup.Link().Commands, QStringLiteral("echo a"));
    QCOMPARE(TLinkStore::LoadApplicationList().size(), 2);
}

void TestLinkStore::newNameAnsweredYes()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString());
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    setup.bNewClick();
    setup.cbApplicationChange(QStringLiteral("Zulu"));
    m_answer = true;
    setup.cbApplicationExit();
    // Answering Yes adds Zulu to the dialog's sorted list and selects it.
    QCOMPARE(setup.Applications(), QStringList({QStringLiteral("Alpha"), QStringLiteral("Zulu")}));
    QCOMPARE(setup.ApplicationText(), QStringLiteral("Zulu"));
    // Listed, but stored only with the first change of a field.
    QCOMPARE(TLinkStore::LoadApplicationList(), QStringList{QStringLiteral("Alpha")});
    setup.SetCommands(QStringLiteral("echo @CID"));
    QCOMPARE(TLinkStore::LoadApplicationList(),
             QStringList({QStringLiteral("Alpha"), QStringLiteral("Zulu")}));
    // bNewClick left neither type set (see newKeepsPokeFields), so the first edit stores Zulu as
    // VBS.
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Zulu"), QStringLiteral("Type")),
             QStringLiteral("VBS"));
}

void TestLinkStore::newNameSortingBeforeMovesThePosition()
{
    storeLink(QStringLiteral("Mike"), QStringLiteral("VBS"), QString());
    storeLink(QStringLiteral("Oscar"), QStringLiteral("DDE"), QStringLiteral("o|/o"));
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("1"));
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    // Position 1 selects Oscar, the second of Mike and Oscar.
    QCOMPARE(setup.ApplicationText(), QStringLiteral("Oscar"));
    setup.bNewClick();
    setup.cbApplicationChange(QStringLiteral("alpha"));
    m_answer = true;
    setup.cbApplicationExit();
    // This edit stores alpha in the file. Without it the file would hold two links and position 2
    // would be past the end.
    setup.SetTopic(QStringLiteral("a|/a"));
    setup.cbApplicationChange(QStringLiteral("Oscar"));
    setup.FormClose();
    // alpha sorts before Mike and Oscar, so Oscar has moved from 1 to 2 and closing stores the new
    // index.
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("2"));
    TLinkSetup next;
    next.FormCreate();
    QCOMPARE(next.ApplicationText(), QStringLiteral("Oscar"));
    // The next setup shows Oscar with its own topic, which confirms the stored index matches the
    // file's sorted list.
    QCOMPARE(next.Link().Topic, QStringLiteral("o|/o"));
}

void TestLinkStore::leavingEmptyBoxSelectsFirst()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString(), QStringLiteral("echo a"));
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    // Emptying the name box and leaving it asks no question. It selects the first entry and loads
    // its commands.
    setup.cbApplicationChange(QString());
    setup.cbApplicationExit();
    QVERIFY(m_questions.isEmpty());
    QCOMPARE(setup.ApplicationText(), QStringLiteral("Alpha"));
    QCOMPARE(setup.Link().Commands, QStringLiteral("echo a"));
}

void TestLinkStore::newKeepsPokeFields()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("DDE"), QStringLiteral("a|/a"),
              QStringLiteral("a.B"));
    TLinkStore::WriteLinkValue(QStringLiteral("Alpha"), QStringLiteral("PokeData"),
                               QStringLiteral("@CID"));
    TLinkStore::WriteLinkValue(QStringLiteral("Alpha"), QStringLiteral("PokeLocation"),
                               QStringLiteral("Number"));
    TLinkSetup setup;
    setup.FormCreate();
    // New clears the name, the type, Topic and Commands, but keeps PokeData and PokeLocation from
    // the link shown before.
    setup.bNewClick();
    QVERIFY(setup.ApplicationText().isEmpty());
    QVERIFY(!setup.Link().DDELink);
    QVERIFY(setup.Link().Topic.isEmpty());
    QVERIFY(setup.Link().Commands.isEmpty());
    QCOMPARE(setup.Link().PokeData, QStringLiteral("@CID"));
    QCOMPARE(setup.Link().PokeLocation, QStringLiteral("Number"));
    // Nothing of it is stored under no name.
    setup.SetTopic(QStringLiteral("changed"));
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Alpha"), QStringLiteral("Topic")),
             QStringLiteral("a|/a"));
}

void TestLinkStore::deleteOnlyLinkThenClose()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("DDE"), QStringLiteral("a|/a"));
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    m_answer = true;
    setup.bDeleteClick();
    // The delete question is the language text for msgDeleteSettingsFor followed by the name and
    // "]". Yes removes the link from both the list and the file.
    QCOMPARE(m_questions, QStringList{LanguageText(QStringLiteral("msgDeleteSettingsFor")) +
                                      QStringLiteral("Alpha]")});
    QVERIFY(setup.Applications().isEmpty());
    QVERIFY(setup.ApplicationText().isEmpty());
    QVERIFY(TLinkStore::LoadApplicationList().isEmpty());
    setup.FormClose();
    // With nothing selected, closing stores -1.
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("-1"));
    // Deleting with nothing listed asks nothing.
    setup.bDeleteClick();
    // Still one question: a delete with an empty list does not ask.
    QCOMPARE(m_questions.size(), 1);
}

void TestLinkStore::deleteAnsweredNo()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("DDE"), QStringLiteral("a|/a"));
    TLinkSetup setup;
    attach(setup);
    setup.FormCreate();
    m_answer = false;
    setup.bDeleteClick();
    // No keeps the link in the file and keeps it selected.
    QCOMPARE(TLinkStore::LoadApplicationList(), QStringList{QStringLiteral("Alpha")});
    QCOMPARE(setup.ApplicationText(), QStringLiteral("Alpha"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so nothing here may create a widget.
QTEST_GUILESS_MAIN(TestLinkStore)
#include "tst_linkstore.moc"
