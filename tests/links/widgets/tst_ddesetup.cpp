#include "common/Rt_common.h"
#include "controls/widgets/TMessageBox.h"
#include "controls/widgets/VelComboBox.h"
#include "controls/widgets/VelMemo.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "language/Clanguage.h"
#include "links/TLinkStore.h"
#include "links/widgets/TfDDESetup.h"
#include "settings/Settings.h"

#include <QAction>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

/** Collects the addresses the program asks the desktop to open (instead of a browser). */
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

/**
 * The Remote Setup dialog of a real main window and controller in Passive mode, with
 * links stored in the test's own settings file; driven through its widgets, questions
 * answered through the message-box presets.
 */
class TestDDESetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void setupCommandShowsTheDialogModally();
    void dialogAsDesigned();
    void typeButtonsMoveTheCommands();
    void translatedCaptions();
    void newName_data();
    void newName();
    void otherLetterCaseLoadsTheLink();
    void typingStoresTheLink();
    void deleteOnlyLinkThenClose();
    void newKeepsPokeFields();

private:
    void storeLink(const QString& name, const QString& type, const QString& topic,
                   const QString& commands);
    void start();
    void showDialog();
    template <typename T> T* child(const char* name) const
    {
        T* w = m_window->linkSetup()->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    /** Types text into the name box as a person does, then tabs out of it. */
    void typeName(const QString& text);

    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
    UrlCatcher m_urls;
};

void TestDDESetup::initTestCase()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
}

void TestDDESetup::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestDDESetup::init()
{
    QFile::remove(SettingsFilePath());
    QFile::remove(AppFolder() + QStringLiteral("language.csv"));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        AppFolder() + QStringLiteral("language.csv")));
    qputenv("RINGTELL_LINES", "");
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("1"));
    TMessageBox::setNextAnswer(TMessageBox::NoAnswer);
    TMessageBox::clearLastMessage();
    m_urls.urls.clear();
}

void TestDDESetup::cleanup()
{
    m_window.reset();
    m_form.reset();
}

void TestDDESetup::storeLink(const QString& name, const QString& type, const QString& topic,
                             const QString& commands)
{
    TLinkStore::WriteLinkValues(name, {{QStringLiteral("Type"), type},
                                       {QStringLiteral("Topic"), topic},
                                       {QStringLiteral("PokeData"), QStringLiteral("@CIN")},
                                       {QStringLiteral("PokeLocation"), QStringLiteral("Caller")},
                                       {QStringLiteral("Commands"), commands}});
}

void TestDDESetup::start()
{
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({});
}

void TestDDESetup::showDialog()
{
    TfDDESetup* dialog = m_window->linkSetup();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    TMessageBox::clearLastMessage(); // the start-up's notice of the missing line
}

void TestDDESetup::typeName(const QString& text)
{
    auto* box = child<TVelComboBox>("cbApplication");
    box->setFocus(Qt::OtherFocusReason);
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), text);
    QTest::keyClick(box->lineEdit(), Qt::Key_Tab);
}

void TestDDESetup::setupCommandShowsTheDialogModally()
{
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("a.b|/a/b"),
              QStringLiteral("a.b.C"));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/docs/manual.html"),
                        AppFolder() + QStringLiteral("manual.html")));
    start();
    TfDDESetup* dialog = m_window->linkSetup();
    QVERIFY(!dialog->isVisible());
    QAction* setup = m_window->findChild<QAction*>(QStringLiteral("Setup1"));
    QVERIFY(setup && setup->isVisible());
    bool shownModal = false;
    QString topicWhileShown;
    QTimer::singleShot(0, dialog, [&] {
        shownModal = dialog->isVisible() && dialog->isModal();
        topicWhileShown = m_form->HelpTopic();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bHelp")), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bClose")),
                          Qt::LeftButton);
    });
    setup->trigger();
    QVERIFY(shownModal);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(topicWhileShown, QStringLiteral("idh_setup"));
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.first().fragment(), QStringLiteral("idh_setup"));
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("0"));
}

void TestDDESetup::dialogAsDesigned()
{
    start();
    TfDDESetup* dialog = m_window->linkSetup();
    QCOMPARE(dialog->objectName(), QStringLiteral("fDDESetup"));
    QCOMPARE(dialog->size(), QSize(323, 269));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
    for (const char* name :
         {"cbApplication", "rbDDELink", "rbVBSScript", "pDDE", "tbTopic", "tbPokeData",
          "tbPokeLocation", "pCommands", "tbCommands", "bClose", "bDelete", "bNew", "bHelp"})
        QVERIFY2(dialog->findChild<QWidget*>(QLatin1String(name)), name);
    // No links: an empty list, neither type, empty fields.
    QCOMPARE(child<TVelComboBox>("cbApplication")->count(), 0);
    QVERIFY(!child<QRadioButton>("rbDDELink")->isChecked());
    QVERIFY(!child<QRadioButton>("rbVBSScript")->isChecked());
    QVERIFY(child<QLineEdit>("tbTopic")->text().isEmpty());
    QVERIFY(child<TVelMemo>("tbCommands")->Text().isEmpty());
    QCOMPARE(child<QPushButton>("bClose")->text(), QStringLiteral("Close && Select"));
    QCOMPARE(child<QRadioButton>("rbDDELink")->text(), QStringLiteral("D-Bus link"));
    QCOMPARE(child<QRadioButton>("rbVBSScript")->text(), QStringLiteral("Shell script"));
    auto* commands = child<TVelMemo>("tbCommands");
    QCOMPARE(commands->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(commands->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void TestDDESetup::typeButtonsMoveTheCommands()
{
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("a.b|/a/b"),
              QStringLiteral("a.b.C"));
    start();
    showDialog();
    auto* pDDE = child<QFrame>("pDDE");
    auto* pCommands = child<QFrame>("pCommands");
    QVERIFY(child<QRadioButton>("rbDDELink")->isChecked());
    QVERIFY(pDDE->isVisible());
    QCOMPARE(pDDE->geometry(), QRect(0, 60, 323, 113));
    QCOMPARE(pCommands->geometry(), QRect(0, 112, 323, 129));
    QTest::mouseClick(child<QRadioButton>("rbVBSScript"), Qt::LeftButton);
    QVERIFY(!pDDE->isVisible());
    QCOMPARE(pCommands->geometry(), QRect(0, 56, 323, 185));
    // The type alone stores nothing.
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Notify"), QStringLiteral("Type")),
             QStringLiteral("DDE"));
    QTest::mouseClick(child<QRadioButton>("rbDDELink"), Qt::LeftButton);
    QVERIFY(pDDE->isVisible());
    QCOMPARE(pCommands->geometry(), QRect(0, 112, 323, 129));
}

void TestDDESetup::translatedCaptions()
{
    WriteSetting(QStringLiteral("Language"), QStringLiteral("2"));
    start();
    showDialog();
    TfDDESetup* dialog = m_window->linkSetup();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Verknüpfungen einrichten"));
    QCOMPARE(child<QRadioButton>("rbDDELink")->text(), QStringLiteral("D-Bus-Verknüpfung"));
    QCOMPARE(child<QRadioButton>("rbVBSScript")->text(), QStringLiteral("Shell-Skript"));
    QCOMPARE(child<QPushButton>("bClose")->text(), QStringLiteral("Schließen && auswählen"));
    QCOMPARE(child<QLabel>("lTopic")->text(), QStringLiteral("Dienst|Objektpfad"));
    // Every caption had its key: the form translation added none to the table.
    QFile shipped(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"));
    QFile used(AppFolder() + QStringLiteral("language.csv"));
    QVERIFY(shipped.open(QIODevice::ReadOnly) && used.open(QIODevice::ReadOnly));
    QCOMPARE(used.readAll(), shipped.readAll());
}

void TestDDESetup::newName_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes: listed") << true;
    QTest::newRow("no: first link loaded") << false;
}

void TestDDESetup::newName()
{
    QFETCH(bool, yes);
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString(), QStringLiteral("echo a"));
    storeLink(QStringLiteral("Beta"), QStringLiteral("DDE"), QStringLiteral("b|/b"),
              QStringLiteral("b.C"));
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("1"));
    start();
    showDialog();
    QCOMPARE(child<QLineEdit>("tbTopic")->text(), QStringLiteral("b|/b"));
    TMessageBox::setNextAnswer(yes ? TMessageBox::Yes : TMessageBox::No);
    typeName(QStringLiteral("Gamma"));
    QCOMPARE(TMessageBox::lastMessage(), QStringLiteral("Confirm|") +
                                             LanguageText(QStringLiteral("msgCreateSettingsFor")) +
                                             QStringLiteral("Gamma]"));
    auto* box = child<TVelComboBox>("cbApplication");
    if (yes) {
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(2), QStringLiteral("Gamma"));
        QCOMPARE(box->currentText(), QStringLiteral("Gamma"));
        // The fields were cleared for the new name; its values come with the first edit.
        QVERIFY(child<QLineEdit>("tbTopic")->text().isEmpty());
        QCOMPARE(TLinkStore::LoadApplicationList().size(), 2);
        QTest::keyClicks(child<TVelMemo>("tbCommands"), QStringLiteral("echo g"));
        QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Gamma"), QStringLiteral("Commands")),
                 QStringLiteral("echo g"));
    } else {
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->currentText(), QStringLiteral("Alpha"));
        QCOMPARE(child<TVelMemo>("tbCommands")->Text(), QStringLiteral("echo a"));
        QVERIFY(child<QRadioButton>("rbVBSScript")->isChecked());
    }
}

void TestDDESetup::otherLetterCaseLoadsTheLink()
{
    storeLink(QStringLiteral("Alpha"), QStringLiteral("VBS"), QString(), QStringLiteral("echo a"));
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("n|/n"),
              QStringLiteral("n.C"));
    start();
    showDialog();
    typeName(QStringLiteral("nOTIFY"));
    QVERIFY(TMessageBox::lastMessage().isEmpty()); // listed: nothing asked
    QCOMPARE(child<QLineEdit>("tbTopic")->text(), QStringLiteral("n|/n"));
    QCOMPARE(m_form->LinkSetup().Link().Commands, QStringLiteral("n.C"));
    m_window->linkSetup()->close();
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("1"));
}

void TestDDESetup::typingStoresTheLink()
{
    storeLink(QStringLiteral("Notify"), QStringLiteral("VBS"), QString(), QString());
    start();
    showDialog();
    QTest::mouseClick(child<QRadioButton>("rbDDELink"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>("tbTopic"), QStringLiteral("a.b|/a/b"));
    auto* commands = child<TVelMemo>("tbCommands");
    QTest::keyClicks(commands, QStringLiteral("a.b.C 1"));
    QTest::keyClick(commands, Qt::Key_Return);
    QTest::keyClicks(commands, QStringLiteral("a.b.D \"@CIN\""));
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Notify"), QStringLiteral("Type")),
             QStringLiteral("DDE"));
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Notify"), QStringLiteral("Topic")),
             QStringLiteral("a.b|/a/b"));
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Notify"), QStringLiteral("Commands")),
             QStringLiteral("a.b.C 1\na.b.D \"@CIN\""));
    // What the dialog shows is what the next call runs.
    QCOMPARE(m_form->LinkSetup().Link().Commands, QStringLiteral("a.b.C 1\na.b.D \"@CIN\""));
}

void TestDDESetup::deleteOnlyLinkThenClose()
{
    storeLink(QStringLiteral("Only"), QStringLiteral("DDE"), QStringLiteral("o|/o"),
              QStringLiteral("o.C"));
    start();
    showDialog();
    TMessageBox::setNextAnswer(TMessageBox::No);
    QTest::mouseClick(child<QPushButton>("bDelete"), Qt::LeftButton);
    QCOMPARE(child<TVelComboBox>("cbApplication")->count(), 1);
    TMessageBox::setNextAnswer(TMessageBox::Yes);
    QTest::mouseClick(child<QPushButton>("bDelete"), Qt::LeftButton);
    QCOMPARE(TMessageBox::lastMessage(), QStringLiteral("Confirm|") +
                                             LanguageText(QStringLiteral("msgDeleteSettingsFor")) +
                                             QStringLiteral("Only]"));
    QCOMPARE(child<TVelComboBox>("cbApplication")->count(), 0);
    QVERIFY(child<TVelComboBox>("cbApplication")->currentText().isEmpty());
    QVERIFY(TLinkStore::LoadApplicationList().isEmpty());
    QTest::mouseClick(child<QPushButton>("bClose"), Qt::LeftButton);
    QVERIFY(!m_window->linkSetup()->isVisible());
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("-1"));
}

void TestDDESetup::newKeepsPokeFields()
{
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("n|/n"),
              QStringLiteral("n.C"));
    start();
    showDialog();
    QTest::mouseClick(child<QPushButton>("bNew"), Qt::LeftButton);
    QVERIFY(child<TVelComboBox>("cbApplication")->currentText().isEmpty());
    QVERIFY(!child<QRadioButton>("rbDDELink")->isChecked());
    QVERIFY(child<QLineEdit>("tbTopic")->text().isEmpty());
    QVERIFY(child<TVelMemo>("tbCommands")->Text().isEmpty());
    QCOMPARE(child<QLineEdit>("tbPokeData")->text(), QStringLiteral("@CIN"));
    QCOMPARE(child<QLineEdit>("tbPokeLocation")->text(), QStringLiteral("Caller"));
}

QTEST_MAIN(TestDDESetup)
#include "tst_ddesetup.moc"
