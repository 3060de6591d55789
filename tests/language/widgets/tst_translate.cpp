/*
 * Drives form translation from a semicolon-separated language table. init writes the table to
 * LanguageTablePath, loads it into AppLanguage with language 1 current, builds a main window with
 * menus, a group box, a named panel and a popup menu, and passes them to TranslateForm and
 * TranslatePopupMenu. Each test then reads texts back by object name, triggers entries of the
 * language menu that TranslateForm filled, or rereads the table file to see which keys were
 * appended. cleanup destroys the window after every test, so the window built by the next init is
 * the one translated. The table is rewritten in every init, so keys appended by one test never
 * carry over to the next.
 */
#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "language/widgets/FormTranslation.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QtTest>

/**
 * Form translation on a small main window and a dialog against a real table file in the
 * test's own RINGTELL_HOME.
 */
class TestTranslate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void formTextsByObjectName_data();
    void formTextsByObjectName();
    void languageMenuAndSwitch();
    void unknownLanguageChecksNothing();
    void newKeysAreAppended();
    void editedTableIsReadWithFreshIndex();
    void laterFormsAreNotRetranslated();

private:
    void writeTable(const QByteArray& text);
    QByteArray tableBytes() const;
    QAction* languageEntry(int number) const;

    // Owns the main window and, through Qt parenting, its menus, popup and widgets; the raw
    // pointers below are valid only between init and cleanup.
    std::unique_ptr<QMainWindow> m_form;
    // TranslateForm fills this menu with one entry per language column, and each entry holds its
    // language number in data(), which languageEntry matches.
    QMenu* m_languageMenu = nullptr;
    // The window is the popup's parent, but the popup is not in the menu bar, so only
    // TranslatePopupMenu reaches it.
    QMenu* m_popup = nullptr;
    // The Exit1 action, kept so tests can check which language's text is shown after each switch.
    QAction* m_exit = nullptr;
};

namespace {

// The header row names the columns: Key, then one column per language, numbered from 1 in column
// order (English 1, Deutsch 2). Keys read Form->Object->Property; objects inside the pGroup and
// Panel1 containers use the container's name as prefix. The bSave row is lower case to check that
// keys match regardless of letter case. The cbCheck cell holds an escaped backslash-n that the
// tests expect as a real line break. Every line ends in CRLF.
const QByteArray table = "Key;English;Deutsch\r\n"
                         "RingtellForm->Caption;Calling...;Anruf...\r\n"
                         "RingtellForm->File1->Caption;&File;&Datei\r\n"
                         "RingtellForm->Exit1->Caption;&Exit;&Beenden\r\n"
                         "RingtellForm->Sub1->Caption;Sub;Unter\r\n"
                         "RingtellForm->Deep1->Caption;Deep;Tief\r\n"
                         "RingtellForm->Language1->Caption;&Language;&Sprache\r\n"
                         "ringtellform->bSave->caption;Save;Speichern\r\n"
                         "RingtellForm->pGroup->Caption;Group;Gruppe\r\n"
                         "pGroup->lName->Caption;Name;Name des Anrufers\r\n"
                         "pGroup->rbOne->Caption;One;Eins\r\n"
                         "pGroup->cbCheck->Caption;Check;Prüfen\\nzweimal\r\n"
                         "Panel1->tbNumber->Hint;Caller ID;Rufnummer\r\n"
                         "PopupMenu->Open1->Caption;&Open;Ö&ffnen\r\n";

} // namespace

// Overwrites the table file with text. QVERIFY only returns from this helper, so a failed open
// marks the test failed, but the caller keeps running.
void TestTranslate::writeTable(const QByteArray& text)
{
    QFile file(LanguageTablePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Returns the whole table file, or an empty array if it cannot be opened, so a missing file shows
// up as failed comparisons.
QByteArray TestTranslate::tableBytes() const
{
    QFile file(LanguageTablePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the language menu entry whose data equals number, for example 2 for the Deutsch column,
// or nullptr if none matches; callers expect the entry to exist.
QAction* TestTranslate::languageEntry(int number) const
{
    for (QAction* a : m_languageMenu->actions())
        if (a->data().toInt() == number)
            return a;
    return nullptr;
}

void TestTranslate::init()
{
    // Rewriting the table drops keys appended by earlier tests. Loading it and choosing language 1
    // gives the English texts that every test checks against.
    writeTable(table);
    AppLanguage().LoadTable(LanguageTablePath());
    AppLanguage().SetCurrentLanguage(1);

    // The main window as the desktop builds it: menus, a central widget without a name,
    // a group box and a named panel.
    m_form = std::make_unique<QMainWindow>();
    // The object name is the form part of each key. Every placeholder text "x" below has to be
    // replaced from the table for the English checks to pass.
    m_form->setObjectName(QStringLiteral("RingtellForm"));
    m_form->setWindowTitle(QStringLiteral("x"));
    QMenu* file = m_form->menuBar()->addMenu(QStringLiteral("x"));
    file->setObjectName(QStringLiteral("File1"));
    m_exit = file->addAction(QStringLiteral("x"));
    m_exit->setObjectName(QStringLiteral("Exit1"));
    // The separator has no object name; newKeysAreAppended expects it to add no key.
    file->addSeparator();
    QMenu* sub = file->addMenu(QStringLiteral("x"));
    sub->setObjectName(QStringLiteral("Sub1"));
    QMenu* deep = sub->addMenu(QStringLiteral("x"));
    deep->setObjectName(QStringLiteral("Deep1"));
    // This action sits below File1, Sub1 and Deep1; a data row expects its text to stay as set
    // here.
    deep->addAction(QStringLiteral("fourth level"))->setObjectName(QStringLiteral("Fourth1"));
    m_languageMenu = m_form->menuBar()->addMenu(QStringLiteral("x"));
    m_languageMenu->setObjectName(QStringLiteral("Language1"));

    // The central widget has no object name, and newKeysAreAppended expects the form name to be
    // the prefix for bSave and bNew.
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* save = new QPushButton(QStringLiteral("x"));
    save->setObjectName(QStringLiteral("bSave"));
    layout->addWidget(save);
    // bNew has no row in the table, so its text and tooltip are the keys that get appended.
    auto* fresh = new QPushButton(QStringLiteral("New one"));
    fresh->setObjectName(QStringLiteral("bNew"));
    fresh->setToolTip(QStringLiteral("Makes one"));
    layout->addWidget(fresh);
    auto* group = new QGroupBox(QStringLiteral("x"));
    group->setObjectName(QStringLiteral("pGroup"));
    auto* groupLayout = new QVBoxLayout(group);
    // Builds a label, a radio button and a check box, chosen by the first letter of the name. All
    // three sit in the group box, so their keys start with pGroup.
    for (const char* name : {"lName", "rbOne", "cbCheck"}) {
        QWidget* w = name[0] == 'l'   ? static_cast<QWidget*>(new QLabel(QStringLiteral("x")))
                     : name[0] == 'r' ? static_cast<QWidget*>(new QRadioButton(QStringLiteral("x")))
                                      : new QCheckBox(QStringLiteral("x"));
        w->setObjectName(QLatin1String(name));
        groupLayout->addWidget(w);
    }
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* panelLayout = new QVBoxLayout(panel);
    // The tooltip of tbNumber is what the Panel1->tbNumber->Hint row supplies.
    auto* number = new QLineEdit;
    number->setObjectName(QStringLiteral("tbNumber"));
    number->setToolTip(QStringLiteral("x"));
    panelLayout->addWidget(number);
    // A label with only a picture and no text; the tests expect no Image key for it.
    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("Image"));
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::blue);
    picture->setPixmap(pixmap);
    panelLayout->addWidget(picture);
    layout->addWidget(group);
    layout->addWidget(panel);
    m_form->setCentralWidget(central);

    m_popup = new QMenu(m_form.get());
    m_popup->setObjectName(QStringLiteral("PopupMenu"));
    m_popup->addAction(QStringLiteral("x"))->setObjectName(QStringLiteral("Open1"));

    // TranslateForm also fills m_languageMenu. The popup is translated once here, and
    // languageMenuAndSwitch checks that later switches leave it unchanged.
    TranslateForm(m_form.get(), m_languageMenu);
    TranslatePopupMenu(m_popup);
}

void TestTranslate::cleanup()
{
    m_form.reset(); // the next test's window becomes the main form
}

// Each row names an object and the English text expected after init; an empty object name stands
// for the window title.
void TestTranslate::formTextsByObjectName_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("english");

    QTest::newRow("form caption") << QString() << QStringLiteral("Calling...");
    QTest::newRow("button, key in other letter case")
        << QStringLiteral("bSave") << QStringLiteral("Save");
    QTest::newRow("group box") << QStringLiteral("pGroup") << QStringLiteral("Group");
    QTest::newRow("label in group box") << QStringLiteral("lName") << QStringLiteral("Name");
    QTest::newRow("radio button") << QStringLiteral("rbOne") << QStringLiteral("One");
    QTest::newRow("top menu") << QStringLiteral("File1") << QStringLiteral("&File");
    QTest::newRow("menu entry") << QStringLiteral("Exit1") << QStringLiteral("&Exit");
    QTest::newRow("third level") << QStringLiteral("Deep1") << QStringLiteral("Deep");
    // Fourth1 keeps its own text: per this row, translation does not go below three menu levels.
    QTest::newRow("fourth level is not visited")
        << QStringLiteral("Fourth1") << QStringLiteral("fourth level");
    QTest::newRow("hint in named panel")
        << QStringLiteral("tbNumber") << QStringLiteral("Caller ID");
    QTest::newRow("popup item") << QStringLiteral("Open1") << QStringLiteral("&Open");
}

void TestTranslate::formTextsByObjectName()
{
    QFETCH(QString, object);
    QFETCH(QString, english);

    // Reads the property that matches the object's type: text for buttons and labels, title for
    // group boxes, tooltip for any other widget (the Hint row), text for actions, and the menu
    // action's text for menus.
    QString shown;
    if (object.isEmpty()) {
        shown = m_form->windowTitle();
    } else if (auto* w = m_form->findChild<QWidget*>(object); w && !qobject_cast<QMenu*>(w)) {
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            shown = g->title();
        else
            shown = w->toolTip();
    } else if (auto* a = m_form->findChild<QAction*>(object)) {
        shown = a->text();
    } else if (auto* m = m_form->findChild<QMenu*>(object)) {
        shown = m->menuAction()->text();
    }
    QCOMPARE(shown, english);
}

void TestTranslate::languageMenuAndSwitch()
{
    const QList<QAction*> entries = m_languageMenu->actions();
    // Two entries, one per language column of the header; only the current language 1 is checked.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("English"));
    QCOMPARE(entries.at(1)->text(), QStringLiteral("Deutsch"));
    QVERIFY(entries.at(0)->isChecked());
    QVERIFY(!entries.at(1)->isChecked());

    entries.at(1)->trigger(); // the person's choice of language 2
    // Triggering an entry makes its number the current language in AppLanguage and retranslates
    // the remembered form in place.
    QCOMPARE(AppLanguage().CurrentLanguage(), 2);
    QVERIFY(!entries.at(0)->isChecked());
    QVERIFY(entries.at(1)->isChecked());
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Anruf..."));
    QCOMPARE(m_form->findChild<QMenu*>(QStringLiteral("File1"))->menuAction()->text(),
             QStringLiteral("&Datei"));
    QCOMPARE(m_exit->text(), QStringLiteral("&Beenden"));
    QCOMPARE(m_languageMenu->menuAction()->text(), QStringLiteral("&Sprache"));
    // The escaped \n in the table cell arrives as a real line break.
    QCOMPARE(m_form->findChild<QCheckBox*>(QStringLiteral("cbCheck"))->text(),
             QStringLiteral("Prüfen\nzweimal"));
    // Language names read as in the header; the tray menu keeps its texts until next start.
    QCOMPARE(entries.at(0)->text(), QStringLiteral("English"));
    QCOMPARE(m_popup->actions().first()->text(), QStringLiteral("&Open"));

    // Switching back to language 1 restores the English texts.
    languageEntry(1)->trigger();
    QCOMPARE(m_exit->text(), QStringLiteral("&Exit"));

    // Filling the menu again replaces its entries.
    TranslateForm(m_form.get(), m_languageMenu);
    QCOMPARE(m_languageMenu->actions().size(), 2);
}

void TestTranslate::unknownLanguageChecksNothing()
{
    // Number 7 is beyond the two language columns, so no entry's data matches it.
    SelectLanguage(7);
    for (QAction* entry : m_languageMenu->actions())
        QVERIFY(!entry->isChecked());
    QCOMPARE(m_exit->text(), QStringLiteral("&Beenden")); // the last cell
}

void TestTranslate::newKeysAreAppended()
{
    // The TranslateForm call in init appended lines for keys it did not find; only the bytes after
    // the original table are new.
    const QByteArray after = tableBytes();
    QVERIFY2(after.startsWith(table), after.constData()); // earlier lines kept, in order
    // Splitting on \n and trimming removes the CR of each CRLF and the empty piece after the last
    // line end.
    const QList<QByteArray> added = after.mid(table.size()).split('\n');
    QStringList keys;
    for (const QByteArray& line : added)
        if (!line.trimmed().isEmpty())
            keys << QString::fromUtf8(line.trimmed());
    // Nameless items, separators, the language entries, the picture and controls without a
    // tooltip add nothing.
    QCOMPARE(keys, (QStringList{QStringLiteral("RingtellForm->bNew->Caption;New one"),
                                QStringLiteral("RingtellForm->bNew->Hint;Makes one")}));
    // Neither the picture label nor the language entries may appear under any key.
    QVERIFY(!after.contains("Image"));
    QVERIFY(!after.contains("English->"));
}

void TestTranslate::editedTableIsReadWithFreshIndex()
{
    // A translator inserts lines above and changes a text: positions from the start-up
    // load would now point at other lines.
    QByteArray edited = table;
    // Two lines inserted after the header move every later line down by two.
    edited.replace("Key;English;Deutsch\r\n",
                   "Key;English;Deutsch\r\nA->x->Caption;a;a\r\nB->y->Caption;b;b\r\n");
    // This changed cell shows whether the newly read text, rather than a cached one, is displayed.
    edited.replace("&Beenden", "Be&enden");
    writeTable(edited);

    // The switch is expected to reread the file and rebuild its key index; old positions would
    // give the texts of the inserted lines or the old Exit text.
    languageEntry(2)->trigger();
    QCOMPARE(m_exit->text(), QStringLiteral("Be&enden"));
    QCOMPARE(m_form->findChild<QMenu*>(QStringLiteral("File1"))->menuAction()->text(),
             QStringLiteral("&Datei"));
    QCOMPARE(m_form->findChild<QLabel*>(QStringLiteral("lName"))->text(),
             QStringLiteral("Name des Anrufers"));
}

void TestTranslate::laterFormsAreNotRetranslated()
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("fDialog"));
    dialog.setWindowTitle(QStringLiteral("Dialog"));
    // Translating the dialog appends its caption key, as the check below confirms.
    TranslateForm(&dialog);
    QVERIFY(tableBytes().contains("fDialog->Caption;Dialog"));

    // The switch retranslates the main window, not the dialog that was translated after it.
    SelectLanguage(2);
    QCOMPARE(m_exit->text(), QStringLiteral("&Beenden"));
    TranslateForm(nullptr); // the remembered form is still the main window
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Anruf..."));
}

// Generates main with a QApplication, which the widgets need.
QTEST_MAIN(TestTranslate)
#include "tst_translate.moc"
