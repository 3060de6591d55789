/*
 * Tests the link setup dialog as a person uses it, through its widgets. For each test, start()
 * builds a TRingtellForm and its TRingtellWindow. The dialog is reached through the window's
 * linkSetup(), and its widgets are found by object name with child(). init gives each test a fresh
 * settings file with Mode "1", a fresh language table copied from the sources, an empty
 * RINGTELL_LINES, no preset message-box answer and no caught URLs. Questions are answered by
 * setting TMessageBox's next answer before the action that asks, and read back through
 * lastMessage. Requests to open file URLs, such as the manual for Help, go to UrlCatcher instead
 * of a browser.
 */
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
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QtTest>

/** Collects the addresses the program asks the desktop to open (instead of a browser). */
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL passed to the handler, in order, so a test can count them and inspect each one.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this slot by its name "open", so the name and the const QUrl&
    // parameter must stay as they are.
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
    void textsFitTheirControls_data();
    void textsFitTheirControls();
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
        // qFatal stops the whole run with the missing name, instead of a later null dereference
        // that would not say which widget was missing.
        T* w = m_window->linkSetup()->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    /** Types text into the name box as a person does, then tabs out of it. */
    void typeName(const QString& text);

    // The window is given a raw pointer to this form, so the form must outlive it. cleanup
    // therefore resets the window first.
    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
    UrlCatcher m_urls;
};

void TestDDESetup::initTestCase()
{
    // Registered once for the whole test case, so m_urls must live as long as the test object
    // does.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
}

void TestDDESetup::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestDDESetup::init()
{
    QFile::remove(SettingsFilePath());
    // The table is copied fresh each time because translatedCaptions compares it byte for byte
    // with the shipped one. A key the program added in an earlier test would otherwise carry over.
    QFile::remove(AppFolder() + QStringLiteral("language.csv"));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        AppFolder() + QStringLiteral("language.csv")));
    // An empty RINGTELL_LINES leaves no line, so start-up shows a notice. showDialog clears that
    // notice.
    qputenv("RINGTELL_LINES", "");
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("1"));
    // NoAnswer means a question no test expected gets no leftover Yes or No from an earlier test.
    TMessageBox::setNextAnswer(TMessageBox::NoAnswer);
    TMessageBox::clearLastMessage();
    m_urls.urls.clear();
}

void TestDDESetup::cleanup()
{
    // The window goes first because it holds a pointer to the form.
    m_window.reset();
    m_form.reset();
}

void TestDDESetup::storeLink(const QString& name, const QString& type, const QString& topic,
                             const QString& commands)
{
    // Unlike the headless test's storeLink, the poke fields hold "@CIN" and "Caller", so
    // newKeepsPokeFields can see them kept after New.
    TLinkStore::WriteLinkValues(name, {{QStringLiteral("Type"), type},
                                       {QStringLiteral("Topic"), topic},
                                       {QStringLiteral("PokeData"), QStringLiteral("@CIN")},
                                       {QStringLiteral("PokeLocation"), QStringLiteral("Caller")},
                                       {QStringLiteral("Commands"), commands}});
}

void TestDDESetup::start()
{
    m_form = std::make_unique<TRingtellForm>();
    // The window is built on the form before FormCreate, so the dialog exists when the form
    // starts.
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({});
}

void TestDDESetup::showDialog()
{
    TfDDESetup* dialog = m_window->linkSetup();
    // show rather than the Setup action, so the call returns and the test can drive the widgets.
    // Waiting for the window to be active lets typed keys reach the focused field.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    TMessageBox::clearLastMessage(); // the start-up's notice of the missing line
}

void TestDDESetup::typeName(const QString& text)
{
    auto* box = child<TVelComboBox>("cbApplication");
    box->setFocus(Qt::OtherFocusReason);
    // Selecting all first makes the typed text replace the current name instead of adding to it.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), text);
    // Tab moves focus out of the box, which runs the same leave handling as cbApplicationExit in
    // the headless test.
    QTest::keyClick(box->lineEdit(), Qt::Key_Tab);
}

void TestDDESetup::setupCommandShowsTheDialogModally()
{
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("a.b|/a/b"),
              QStringLiteral("a.b.C"));
    // The manual is copied into the program folder so that Help has a local file to open.
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/docs/manual.html"),
                        AppFolder() + QStringLiteral("manual.html")));
    start();
    TfDDESetup* dialog = m_window->linkSetup();
    QVERIFY(!dialog->isVisible());
    QAction* setup = m_window->findChild<QAction*>(QStringLiteral("Setup1"));
    QVERIFY(setup && setup->isVisible());
    bool shownModal = false;
    QString topicWhileShown;
    // trigger() blocks while the dialog runs modally. This zero-delay timer fires inside that
    // modal loop: it records the state, then clicks Help and Close so that trigger() returns.
    // Without it the test would hang.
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
    // While the dialog is open, the form's help topic is idh_setup, and Help opens the manual at
    // that fragment.
    QCOMPARE(topicWhileShown, QStringLiteral("idh_setup"));
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.first().fragment(), QStringLiteral("idh_setup"));
    // Notify, the only link, is at index 0, so closing stores 0.
    QCOMPARE(ReadSetting(QStringLiteral("CurrentDDESetting"), QString()), QStringLiteral("0"));
}

void TestDDESetup::dialogAsDesigned()
{
    start();
    TfDDESetup* dialog = m_window->linkSetup();
    QCOMPARE(dialog->objectName(), QStringLiteral("fDDESetup"));
    // As designed, or larger where the texts need it; the person may make it larger still.
    QVERIFY(dialog->width() >= 323 && dialog->height() >= 269);
    // The minimum equals the laid-out size, so the dialog cannot shrink below it. The larger
    // maximum still allows growing.
    QCOMPARE(dialog->minimumSize(), dialog->size());
    QVERIFY(dialog->maximumWidth() > dialog->width() && dialog->maximumHeight() > dialog->height());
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
    // "&&" is how one ampersand is written in a caption, so the button shows "Close & Select".
    QCOMPARE(child<QPushButton>("bClose")->text(), QStringLiteral("Close && Select"));
    QCOMPARE(child<QRadioButton>("rbDDELink")->text(), QStringLiteral("D-Bus link"));
    QCOMPARE(child<QRadioButton>("rbVBSScript")->text(), QStringLiteral("Shell script"));
    auto* commands = child<TVelMemo>("tbCommands");
    // With no wrapping and an always-shown horizontal scroll bar, each command stays on one line
    // as it is stored.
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
    // Both panels span the dialog, the fields below the type and the commands below them,
    // and above the buttons.
    const QRect dde = pDDE->geometry();
    const QRect commands = pCommands->geometry();
    const int width = m_window->linkSetup()->width();
    QCOMPARE(dde.left(), 0);
    QCOMPARE(dde.width(), width);
    QCOMPARE(commands.left(), 0);
    QCOMPARE(commands.width(), width);
    QVERIFY(dde.top() > child<QRadioButton>("rbDDELink")->geometry().bottom());
    QVERIFY(commands.top() > dde.bottom());
    QVERIFY(commands.bottom() < child<QPushButton>("bClose")->geometry().top());
    // In the expected rect below, height is bottom - top + 1 because QRect::bottom() is top() +
    // height() - 1. A panel from 60 to 220, for example, is 161 high.
    QTest::mouseClick(child<QRadioButton>("rbVBSScript"), Qt::LeftButton);
    QVERIFY(!pDDE->isVisible());
    // The commands take the fields' place and grow down to where they ended.
    QCOMPARE(pCommands->geometry(), QRect(0, dde.top(), width, commands.bottom() - dde.top() + 1));
    // The type alone stores nothing.
    QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Notify"), QStringLiteral("Type")),
             QStringLiteral("DDE"));
    QTest::mouseClick(child<QRadioButton>("rbDDELink"), Qt::LeftButton);
    QVERIFY(pDDE->isVisible());
    // Switching back restores both panels to exactly their first geometry.
    QCOMPARE(pDDE->geometry(), dde);
    QCOMPARE(pCommands->geometry(), commands);
}

void TestDDESetup::translatedCaptions()
{
    // "2" selects the German captions checked below, matching the German row in
    // textsFitTheirControls_data.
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
    // Compared byte for byte: any key the program appended while translating the form would make
    // the files differ.
    QCOMPARE(used.readAll(), shipped.readAll());
}

void TestDDESetup::textsFitTheirControls_data()
{
    // Each row is the language setting value: 1, 2 or 3.
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 1;
    QTest::newRow("German") << 2;
    QTest::newRow("French") << 3;
}

void TestDDESetup::textsFitTheirControls()
{
    QFETCH(int, language);
    WriteSetting(QStringLiteral("Language"), QString::number(language));
    storeLink(QStringLiteral("Notify"), QStringLiteral("DDE"), QStringLiteral("a.b|/a/b"),
              QStringLiteral("a.b.C"));
    start();
    showDialog();
    TfDDESetup* dialog = m_window->linkSetup();
    QVERIFY(dialog->findChild<QFrame*>(QStringLiteral("pDDE"))->isVisible());
    // The text as shown: "&&" is one "&", a single "&" only marks the next letter.
    const auto shown = [](const QString& text) {
        QString plain;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
                ++i;
            plain += text.at(i);
        }
        return plain;
    };
    QStringList cut;
    const auto check = [&](QWidget* w, const QString& text, const QRect& room) {
        // Width of the shown text in the widget's own font. Each misfit is collected rather than
        // failed at once, so a single failure lists every cut text.
        const int needed = w->fontMetrics().horizontalAdvance(shown(text));
        if (needed > room.width())
            cut << QStringLiteral("%1 \"%2\": %3 > %4")
                       .arg(w->objectName(), text)
                       .arg(needed)
                       .arg(room.width());
    };
    int checked = 0;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        // All labels must be visible, which is true while the DDE panel is shown. A hidden label's
        // geometry would say nothing about fit.
        QVERIFY(label->isVisible());
        check(label, label->text(), label->contentsRect());
        ++checked;
    }
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        QVERIFY(b->isVisible());
        check(b, b->text(), b->contentsRect());
        // Where the style draws the caption: the button's bevel or the radio's circle aside.
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const bool radio = qobject_cast<QRadioButton*>(b);
        check(b, b->text(),
              b->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents
                                               : QStyle::SE_PushButtonContents,
                                         &option, b));
        ++checked;
    }
    QCOMPARE(checked, 12); // 6 labels, 2 radio buttons, 4 buttons
    // The value fields hold a property name in full.
    for (const char* name : {"tbPokeData", "tbPokeLocation"}) {
        auto* field = child<QLineEdit>(name);
        // The field's own text area, as the style computes it inside the frame, must hold
        // "Caller", the value storeLink puts into PokeLocation.
        QStyleOptionFrame option;
        option.initFrom(field);
        const QRect text =
            field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
        check(field, QStringLiteral("Caller"), text);
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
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
    // TMessageBox records the question as "Confirm|" followed by its text. Here that is the create
    // question for Gamma.
    QCOMPARE(TMessageBox::lastMessage(), QStringLiteral("Confirm|") +
                                             LanguageText(QStringLiteral("msgCreateSettingsFor")) +
                                             QStringLiteral("Gamma]"));
    auto* box = child<TVelComboBox>("cbApplication");
    if (yes) {
        QCOMPARE(box->count(), 3);
        // Gamma sorts after Alpha and Beta, so it is added at index 2.
        QCOMPARE(box->itemText(2), QStringLiteral("Gamma"));
        QCOMPARE(box->currentText(), QStringLiteral("Gamma"));
        // The fields were cleared for the new name; its values come with the first edit.
        QVERIFY(child<QLineEdit>("tbTopic")->text().isEmpty());
        // The file still holds two links: Gamma is listed in the dialog but not yet stored.
        QCOMPARE(TLinkStore::LoadApplicationList().size(), 2);
        QTest::keyClicks(child<TVelMemo>("tbCommands"), QStringLiteral("echo g"));
        // The first typed edit stores Gamma together with its commands.
        QCOMPARE(TLinkStore::ReadLinkValue(QStringLiteral("Gamma"), QStringLiteral("Commands")),
                 QStringLiteral("echo g"));
    } else {
        QCOMPARE(box->count(), 2);
        // Answering No loads the first link, Alpha, with its script type and commands, not Beta
        // where the dialog started.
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
    // The name matched a listed link regardless of case, so no question was asked.
    QVERIFY(TMessageBox::lastMessage().isEmpty()); // listed: nothing asked
    QCOMPARE(child<QLineEdit>("tbTopic")->text(), QStringLiteral("n|/n"));
    // The form's own LinkSetup holds the link the dialog shows, which is the one the form will
    // run.
    QCOMPARE(m_form->LinkSetup().Link().Commands, QStringLiteral("n.C"));
    m_window->linkSetup()->close();
    // Notify is entry 1 after Alpha, and closing the dialog stores that index.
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
    // Return in the commands memo starts a new line, so the value below is stored with "\n"
    // between the two commands.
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
    // No keeps the only link listed.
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
    // After the last link is deleted nothing is selected, so Close stores -1.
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
    // The poke values come from the link shown before New, not from the file under a new name.
    QCOMPARE(child<QLineEdit>("tbPokeData")->text(), QStringLiteral("@CIN"));
    QCOMPARE(child<QLineEdit>("tbPokeLocation")->text(), QStringLiteral("Caller"));
}

// QTEST_MAIN runs under a QApplication, which these widget tests need.
QTEST_MAIN(TestDDESetup)
#include "tst_ddesetup.moc"
