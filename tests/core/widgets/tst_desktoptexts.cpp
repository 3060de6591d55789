/*
 * Checks the desktop window in each language of language.csv in three ways: the menu bar fits all
 * five menus at the window's fixed width without Qt's overflow button, no visible text is still
 * the English one after choosing another language from the Language1 menu, and Qt's own texts
 * follow the choice. visibleTexts walks the main window, its menu bar and submenus, the tray menu,
 * three dialogs, the status form, the message-box buttons, the delete question and the voice file
 * dialog. It keys each text by where it is shown, so snapshots taken before and after a switch can
 * be compared key by key. init leaves AppFolder holding only language.csv and Default.bmp, and
 * start writes the Mode setting before the form and window are built.
 */
#include "common/Rt_common.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "core/widgets/TStatusForm.h"
#include "core/widgets/TTrayIcon.h"
#include "core/widgets/TfAbout.h"
#include "language/Clanguage.h"
#include "links/widgets/TfDDESetup.h"
#include "settings/Settings.h"
#include "settings/widgets/TfSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

/**
 * The desktop program in each of its languages, as a person sees it: every menu of the
 * 199-pixel menu bar in reach without the overflow arrow, and after a switch of language
 * no text left in English in the windows, the menus, the tray menu and the boxes, Qt's
 * own texts (file dialogs, the text fields' context menu) included.
 */
class TestDesktopTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void everyMenuInReach_data();
    void everyMenuInReach();
    void noEnglishLeftAfterSwitch_data();
    void noEnglishLeftAfterSwitch();
    void qtTextsFollowTheLanguage_data();
    void qtTextsFollowTheLanguage();

private:
    void start(int mode);
    /** Chooses a language from the Language menu, as a person does. */
    void chooseLanguage(int language);
    /** Every text the person sees now, by where it is shown. */
    QMap<QString, QString> visibleTexts();
    /** The texts the language table gives the same in English and in language. */
    QSet<QString> sameInBoth(int language) const;

    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
};

void TestDesktopTexts::init()
{
    for (const QString& f : QDir(AppFolder()).entryList(QDir::Files))
        QFile::remove(AppFolder() + f);
    QFile::remove(SettingsFilePath());
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        AppFolder() + QStringLiteral("language.csv")));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/Default.bmp"),
                        AppFolder() + QStringLiteral("Default.bmp")));
    qputenv("RINGTELL_LINES", "");
}

void TestDesktopTexts::cleanup()
{
    m_window.reset();
    m_form.reset();
}

void TestDesktopTexts::start(int mode)
{
    // The mode is written before the form exists so that FormCreate reads it.
    WriteSetting(QStringLiteral("Mode"), QString::number(mode));
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({});
}

void TestDesktopTexts::chooseLanguage(int language)
{
    auto* menu = m_window->findChild<QMenu*>(QStringLiteral("Language1"));
    QVERIFY(menu);
    // The menu's items are in language order: language n is action n-1.
    QVERIFY(language - 1 < menu->actions().size());
    menu->actions().at(language - 1)->trigger();
    // Confirms the click really changed the program's current language, not just the menu.
    QCOMPARE(AppLanguage().CurrentLanguage(), language);
}

void TestDesktopTexts::everyMenuInReach_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("mode");
    const char* const names[] = {"English", "German", "French"};
    for (int language = 1; language <= 3; ++language) {
        // Mode 0 shows the Record menu and mode 1 the Setup command, so both layouts are checked
        // in every language.
        QTest::addRow("%s, Record menu", names[language - 1]) << language << 0;
        QTest::addRow("%s, Setup command", names[language - 1]) << language << 1;
    }
}

void TestDesktopTexts::everyMenuInReach()
{
    QFETCH(int, language);
    QFETCH(int, mode);
    start(mode);
    m_window->ShowWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    chooseLanguage(language);
    // In mode 1 the window drops the image and the panel and is shorter by their heights. Polled,
    // because the resize can follow the switch of language.
    QTRY_COMPARE(m_window->height(),
                 m_window->FullWindowHeight() -
                     (mode == 1 ? TRingtellWindow::ImageHeight + TRingtellWindow::PanelHeight : 0));
    QCOMPARE(m_window->width(), TRingtellWindow::ClientWidth);

    QMenuBar* bar = m_window->menuBar();
    // Lets the bar finish its layout before the overflow button and the item positions are read.
    QCoreApplication::processEvents();
    const auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY2(!more || !more->isVisible(), "the overflow arrow is shown");
    int shown = 0;
    for (QAction* item : bar->actions()) {
        if (!item->isVisible())
            continue;
        ++shown;
        const QRect at = bar->actionGeometry(item);
        // Each visible menu must have a nonempty rectangle lying wholly inside the bar.
        QVERIFY2(!at.isEmpty() && bar->rect().contains(at),
                 qPrintable(item->text() + QStringLiteral(" lies outside the menu bar")));
    }
    QCOMPARE(shown, 5); // File, Tools, Record or Setup, Language, ?
}

void TestDesktopTexts::noEnglishLeftAfterSwitch_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("German") << 2;
    QTest::newRow("French") << 3;
}

QSet<QString> TestDesktopTexts::sameInBoth(int language) const
{
    // Each language's own name, which reads the same whatever the current language is.
    QSet<QString> same = {QStringLiteral("English"), QStringLiteral("Deutsch"),
                          QStringLiteral("Français")};
    QFile table(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"));
    // If the table cannot be read, only the language names are exempt.
    if (!table.open(QIODevice::ReadOnly))
        return same;
    while (!table.atEnd()) {
        // Each row is split on ';'. Column 1 is taken as English and column language as the chosen
        // language, so a match means the text is the same in both.
        const QStringList cells = QString::fromUtf8(table.readLine()).trimmed().split(u';');
        if (cells.size() > language && cells.at(1) == cells.at(language))
            same << cells.at(1);
    }
    return same;
}

QMap<QString, QString> TestDesktopTexts::visibleTexts()
{
    QMap<QString, QString> texts;
    // The lambda takes itself as self so it can recurse into submenus. The item's index and object
    // name go into the key, which keeps items with equal texts apart. The Language1 submenu is not
    // walked.
    const auto menuTexts = [&](const QString& where, QMenu* menu, auto& self) -> void {
        const auto items = menu->actions();
        for (int i = 0; i < items.size(); ++i) {
            QAction* item = items.at(i);
            if (item->isSeparator())
                continue;
            texts.insert(where + QLatin1Char('/') + QString::number(i) + item->objectName(),
                         item->text());
            if (item->menu() && item->menu()->objectName() != QLatin1String("Language1"))
                self(where + QLatin1Char('/') + item->menu()->objectName(), item->menu(), self);
        }
    };
    const auto windowTexts = [&](QWidget* window) {
        const QString w = window->objectName();
        texts.insert(w + QStringLiteral("#title"), window->windowTitle());
        for (QWidget* child : window->findChildren<QWidget*>()) {
            // Widgets whose top-level window is another window belong to that window and are
            // walked when it is shown.
            if (child->window() != window) // a dialog of its own, walked when shown
                continue;
            // The widget's address is part of the key to keep unnamed siblings apart. The same
            // widgets exist in both snapshots, so the keys still match.
            const QString at = w + QLatin1Char('/') + child->objectName() + QLatin1Char('@') +
                               QString::number(quintptr(child));
            if (!child->toolTip().isEmpty())
                texts.insert(at + QStringLiteral("#tip"), child->toolTip());
            // Only the first matching kind counts: buttons, then labels with text, then group
            // boxes, whose title is recorded even when it is empty.
            if (auto* b = qobject_cast<QAbstractButton*>(child); b && !b->text().isEmpty())
                texts.insert(at, b->text());
            else if (auto* l = qobject_cast<QLabel*>(child); l && !l->text().isEmpty())
                texts.insert(at, l->text());
            else if (auto* g = qobject_cast<QGroupBox*>(child))
                texts.insert(at, g->title());
        }
        // Menus are reached through the bar's actions, so the entries on the bar itself are
        // recorded as well as their contents.
        if (auto* main = qobject_cast<QMainWindow*>(window)) {
            for (QAction* item : main->menuBar()->actions()) {
                texts.insert(w + QStringLiteral("/bar/") + item->objectName() +
                                 (item->menu() ? item->menu()->objectName() : QString()),
                             item->text());
                if (item->menu() && item->menu()->objectName() != QLatin1String("Language1"))
                    menuTexts(w + QLatin1Char('/') + item->menu()->objectName(), item->menu(),
                              menuTexts);
            }
        }
    };

    // The main window with the texts it starts with, and the ending of every window title.
    windowTexts(m_window.get());
    // The starting caller name and number shown in the main window's fields.
    texts.insert(QStringLiteral("cbCallerName"),
                 m_window->findChild<QComboBox*>(QStringLiteral("cbCallerName"))->currentText());
    texts.insert(QStringLiteral("tbCallerID"),
                 m_window->findChild<QLineEdit*>(QStringLiteral("tbCallerID"))->text());
    texts.insert(QStringLiteral("title ending"), QGuiApplication::applicationDisplayName());
    // The tray menu is walked like the window menus, through the same recursive lambda.
    menuTexts(QStringLiteral("tray"), m_window->tray()->PopupMenu(), menuTexts);

    // The dialogs as they are shown, and the status window.
    for (QWidget* dialog : std::initializer_list<QWidget*>{
             m_window->preferences(), m_window->about(), m_window->linkSetup()}) {
        // Each dialog is shown while it is walked, so its widgets count as shown, then hidden
        // again.
        dialog->show();
        windowTexts(dialog);
        dialog->hide();
    }
    // A status message fills the status form for its texts, and ShowStatus with an empty text
    // hides it again.
    m_window->ShowStatus(LanguageText(QStringLiteral("msgStartingServer")));
    windowTexts(m_window->statusForm());
    texts.insert(QStringLiteral("status text"), m_window->statusForm()->text());
    m_window->ShowStatus(QString());

    // The boxes: their buttons, and the question before a caller is deleted.
    for (const auto kind : {TMessageBox::OkCancel, TMessageBox::YesNo}) {
        // Boxes are built but never shown, just to read their button texts, keyed by kind and
        // index.
        const auto box = TMessageBox::build(nullptr, QStringLiteral("-"), TMessageBox::Warning,
                                            QStringLiteral("-"), kind);
        const auto buttons = box->buttons();
        for (int i = 0; i < buttons.size(); ++i)
            texts.insert(QStringLiteral("box %1/%2").arg(kind).arg(i), buttons.at(i)->text());
    }
    // With Cancel as the scripted answer, the delete question is recorded and nothing is deleted.
    TMessageBox::setNextAnswer(TMessageBox::Cancel);
    m_window->findChild<QAction*>(QStringLiteral("Delete1"))->trigger();
    texts.insert(QStringLiteral("delete question"), TMessageBox::lastMessage());

    // The file dialog of the voice files: its title and filters.
    QTimer watcher;
    // The click opens a modal file dialog that does not return until closed. This timer checks
    // every 10 ms for the dialog, records its title and filters, then rejects it so the click can
    // return.
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watcher.stop();
        texts.insert(QStringLiteral("file dialog#title"), dialog->windowTitle());
        texts.insert(QStringLiteral("file dialog#filters"),
                     dialog->nameFilters().join(QLatin1Char('|')));
        dialog->reject();
    });
    watcher.start(10);
    m_window->preferences()->show();
    m_window->preferences()
        ->findChild<QCheckBox*>(QStringLiteral("cbSpeakCallerInformation"))
        ->setChecked(true);
    // Speaking caller information is switched on before this button is clicked.
    QTest::mouseClick(
        m_window->preferences()->findChild<QPushButton*>(QStringLiteral("bSelectVFCallerName")),
        Qt::LeftButton);
    m_window->preferences()->hide();
    return texts;
}

void TestDesktopTexts::noEnglishLeftAfterSwitch()
{
    QFETCH(int, language);
    start(0);
    m_window->ShowWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QMap<QString, QString> english = visibleTexts();

    chooseLanguage(language);
    const QMap<QString, QString> translated = visibleTexts();
    // Both snapshots must have the same keys, or texts could drop out of the comparison unseen.
    QCOMPARE(translated.keys(), english.keys());

    // A text that reads the same as before is left in English, unless the table says the
    // word is the same in both languages ("OK", "Modem", the product's name).
    const QSet<QString> same = sameInBoth(language);
    // Collects the keys whose text did not change, so the failure message lists every one at once.
    QStringList left;
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        const QString now = translated.value(it.key());
        // Texts without a Latin letter, such as numbers and symbols, are never counted as left in
        // English.
        if (now == it.value() && !same.contains(now) &&
            now.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
            left << it.key() + QStringLiteral(": ") + now;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
}

void TestDesktopTexts::qtTextsFollowTheLanguage_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QList<int>>("chosen");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("undo");
    QTest::newRow("German from the start")
        << 2 << QList<int>{} << QStringLiteral("Öffnen") << QStringLiteral("&Rückgängig");
    QTest::newRow("English, then German")
        << 1 << QList<int>{2} << QStringLiteral("Öffnen") << QStringLiteral("&Rückgängig");
    QTest::newRow("German, then French")
        << 2 << QList<int>{3} << QStringLiteral("Ouvrir") << QStringLiteral("&Annuler");
    QTest::newRow("German, then back to English")
        << 1 << QList<int>{2, 1} << QStringLiteral("Open") << QStringLiteral("&Undo");
}

void TestDesktopTexts::qtTextsFollowTheLanguage()
{
    QFETCH(int, stored);
    QFETCH(QList<int>, chosen);
    QFETCH(QString, open);
    QFETCH(QString, undo);
    WriteSetting(QStringLiteral("Language"), QString::number(stored));
    start(0);
    for (const int language : chosen)
        chooseLanguage(language);
    // Qt's own translation of a file-dialog text has to follow the chosen language, including a
    // switch back to English after German.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Open"), open);
    // The context menu of the caller-ID field, as a right click builds it.
    auto* field = m_window->findChild<QLineEdit*>(QStringLiteral("tbCallerID"));
    // The menu returned is owned by the caller and is freed at the end through the unique_ptr.
    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    QVERIFY(!menu->actions().isEmpty());
    // Undo is the first entry, checked by its start only, since more text may follow in the entry.
    QVERIFY2(menu->actions().first()->text().startsWith(undo),
             qPrintable(menu->actions().first()->text()));
}

QTEST_MAIN(TestDesktopTexts)
#include "tst_desktoptexts.moc"
