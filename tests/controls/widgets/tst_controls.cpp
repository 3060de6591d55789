/*
 * Tests the text fields and the combo box the way a person uses them: limits on typed characters,
 * a yellow fill on focus, combo text assignment and length limits. Typed characters outside a
 * SetLimitToChars set are refused, and each refusal emits keyRejected; editing keys, control keys
 * and pasted text are never checked. The focus tests need a shown, active window with a second
 * field to move focus to; on entry an editable field's Base colour turns yellow, and on leaving
 * the palette's own colours come back. Field runs the same typing cases on TVelEdit and TVelMemo.
 */
#include "controls/widgets/VelComboBox.h"
#include "controls/widgets/VelEdit.h"
#include "controls/widgets/VelMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <cmath>

/**
 * The input controls as a person uses them: typed keys through the real key events, the
 * focus moving between fields of a shown window, texts assigned by code.
 */
class TestControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedCharacters_data();
    void typedCharacters();
    void character127IsCheckedLikePrintable();
    void editingKeysPassTheLimit_data();
    void editingKeysPassTheLimit();
    void pasteIsNotFiltered();

    void focusColour_data();
    void focusColour();
    void replacedExitHandlerKeepsYellow();
    void darkPaletteFocusReadable_data();
    void darkPaletteFocusReadable();

    void comboTextAssignment_data();
    void comboTextAssignment();
    void maximumLength();
};

namespace {

// The fill a focused editable field must show, compared exactly.
const QColor yellow(255, 255, 0);

/** Either text field behind one interface, so each case runs on both. */
struct Field
{
    // The widget is owned here; exactly one of edit and memo points to it, chosen by the
    // constructor.
    std::unique_ptr<QWidget> widget;
    TVelEdit* edit = nullptr;
    TVelMemo* memo = nullptr;

    explicit Field(bool isMemo)
    {
        if (isMemo)
            widget.reset(memo = new TVelMemo);
        else
            widget.reset(edit = new TVelEdit);
    }
    // Each helper calls the matching method of whichever control exists; the memo's text methods
    // have different names from QLineEdit's.
    void setLimit(const QString& l) { edit ? edit->SetLimitToChars(l) : memo->SetLimitToChars(l); }
    void setText(const QString& t) { edit ? edit->setText(t) : memo->SetText(t); }
    QString text() const { return edit ? edit->text() : memo->Text(); }
    // The spy watches keyRejected of the control that exists, so each refused key counts once.
    QSignalSpy rejects() const
    {
        return edit ? QSignalSpy(edit, &TVelEdit::keyRejected)
                    : QSignalSpy(memo, &TVelMemo::keyRejected);
    }
};

// Adds each case twice, as "name (edit)" and "name (memo)", with the same limit, typed text,
// expected text and rejection count.
void addBoth(const char* name, const QString& limit, const QString& typed, const QString& expected,
             int rejected)
{
    for (bool memo : {false, true})
        QTest::newRow(qPrintable(QLatin1String(name) +
                                 (memo ? QLatin1String(" (memo)") : QLatin1String(" (edit)"))))
            << memo << limit << typed << expected << rejected;
}

} // namespace

// Each row gives the allowed characters (empty for no limit), the characters typed, the text that
// must result and how many keys were refused.
void TestControls::typedCharacters_data()
{
    QTest::addColumn<bool>("memo");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("rejected");

    const QString digits = QStringLiteral("0123456789");
    addBoth("no limit", QString(), QStringLiteral("a1 !Z"), QStringLiteral("a1 !Z"), 0);
    // Of 5a0b1, the letters a and b are refused, leaving 501 and two rejections; a blank is
    // refused like any other character outside the set.
    addBoth("digits only", digits, QStringLiteral("5a0b1"), QStringLiteral("501"), 2);
    addBoth("blank refused", digits, QStringLiteral("1 2"), QStringLiteral("12"), 1);
    // Matching is case-sensitive: of aBcC only a and c are in abc, so two keys are refused.
    addBoth("letter case matters", QStringLiteral("abc"), QStringLiteral("aBcC"),
            QStringLiteral("ac"), 2);
    addBoth("non-ASCII in limit", QStringLiteral("äö"), QStringLiteral("äaö"), QStringLiteral("äö"),
            1);
}

void TestControls::typedCharacters()
{
    QFETCH(bool, memo);
    QFETCH(QString, limit);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(int, rejected);

    Field field(memo);
    field.setLimit(limit);
    QSignalSpy beeps = field.rejects();
    // Each key is sent as Key_unknown carrying the character, so only the event's text decides
    // whether it is accepted.
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, field.widget.get(), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
    QCOMPARE(field.text(), expected);
    QCOMPARE(beeps.count(), rejected);
}

// Character 127 arrives with the Backspace key code but is checked as text against the limit and
// refused once, rather than treated as an editing key.
void TestControls::character127IsCheckedLikePrintable()
{
    for (bool memo : {false, true}) {
        Field field(memo);
        field.setLimit(QStringLiteral("0123456789"));
        QSignalSpy beeps = field.rejects();
        // Ctrl+Backspace types character 127 on some systems; it is not the Delete key.
        QTest::sendKeyEvent(QTest::Click, field.widget.get(), Qt::Key_Backspace,
                            QString(QChar(127)), Qt::ControlModifier);
        QCOMPARE(beeps.count(), 1);
    }
}

void TestControls::editingKeysPassTheLimit_data()
{
    QTest::addColumn<bool>("memo");
    QTest::newRow("edit") << false;
    QTest::newRow("memo") << true;
}

// Backspace, Delete, arrows, Ctrl+A and Return pass a digits-only limit without a rejection.
void TestControls::editingKeysPassTheLimit()
{
    QFETCH(bool, memo);
    Field field(memo);
    field.setLimit(QStringLiteral("0123456789"));
    field.setText(QStringLiteral("1234"));
    QSignalSpy beeps = field.rejects();
    QWidget* w = field.widget.get();

    // End then Backspace removes the last digit; Home then Delete removes the first, leaving 23.
    QTest::keyClick(w, Qt::Key_End);
    QTest::keyClick(w, Qt::Key_Backspace);
    QCOMPARE(field.text(), QStringLiteral("123"));
    QTest::keyClick(w, Qt::Key_Home);
    QTest::keyClick(w, Qt::Key_Delete);
    QCOMPARE(field.text(), QStringLiteral("23"));
    QTest::keyClick(w, Qt::Key_Right);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier); // select all is a control character
    // With everything selected, the 7 replaces all the text.
    QTest::keyClick(w, Qt::Key_7);
    QCOMPARE(field.text(), QStringLiteral("7"));
    // In the line edit, Return emits returnPressed once; in the memo it inserts a line break, even
    // though a line break isn't in the allowed set.
    if (field.edit) {
        QSignalSpy entered(field.edit, &QLineEdit::returnPressed);
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(entered.count(), 1);
    } else {
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(field.text(), QStringLiteral("7\n"));
    }
    QCOMPARE(beeps.count(), 0);
}

// Ctrl+V inserts the clipboard's 12ab unchanged into a digits-only field and emits no rejection,
// so only typed keys are filtered.
void TestControls::pasteIsNotFiltered()
{
    for (bool memo : {false, true}) {
        Field field(memo);
        field.setLimit(QStringLiteral("0123456789"));
        QSignalSpy beeps = field.rejects();
        QApplication::clipboard()->setText(QStringLiteral("12ab"));
        QTest::keyClick(field.widget.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field.text(), QStringLiteral("12ab"));
        QCOMPARE(beeps.count(), 0);
    }
}

// Each row names the kind of control, whether it is read-only and whether it must turn yellow when
// focused; read-only fields must keep their fill.
void TestControls::focusColour_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("yellowOnEnter");

    QTest::newRow("edit") << QStringLiteral("edit") << false << true;
    QTest::newRow("read-only edit") << QStringLiteral("edit") << true << false;
    QTest::newRow("memo") << QStringLiteral("memo") << false << true;
    QTest::newRow("read-only memo") << QStringLiteral("memo") << true << false;
    QTest::newRow("editable combo") << QStringLiteral("combo") << false << true;
    QTest::newRow("drop-down list") << QStringLiteral("list") << false << true;
}

// Builds a shown window with the tested control above a second TVelEdit, moves focus there and
// back, and checks the fill colours in both directions.
void TestControls::focusColour()
{
    QFETCH(QString, kind);
    QFETCH(bool, readOnly);
    QFETCH(bool, yellowOnEnter);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QWidget* field = nullptr;
    if (kind == QLatin1String("edit")) {
        auto* edit = new TVelEdit;
        edit->setReadOnly(readOnly);
        field = edit;
    } else if (kind == QLatin1String("memo")) {
        auto* memo = new TVelMemo;
        memo->setReadOnly(readOnly);
        field = memo;
    } else {
        auto* box = new TVelComboBox;
        box->setEditable(kind == QLatin1String("combo"));
        box->addItems({QStringLiteral("one"), QStringLiteral("two")});
        field = box;
    }
    auto* other = new TVelEdit;
    layout->addWidget(field);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The application palette's Base colour for this widget class is the colour the field must
    // have when not marked; the check after it makes sure yellow can't pass by chance.
    const QColor window0 = QApplication::palette(field).color(QPalette::Base);
    QVERIFY(window0 != yellow);
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    // Only the focused field is marked; the other field keeps its usual fill.
    QCOMPARE(field->palette().color(QPalette::Base), yellowOnEnter ? yellow : window0);
    QCOMPARE(other->palette().color(QPalette::Base), window0);
    // A non-editable combo box is filled with the Button colour, so that role must be yellow too.
    if (kind == QLatin1String("list")) // drawn like a button
        QCOMPARE(field->palette().color(QPalette::Button), yellow);

    // Leaving swaps the marks: the field returns to its usual fill and the newly focused edit
    // turns yellow.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(field->palette().color(QPalette::Base), window0);
    QCOMPARE(other->palette().color(QPalette::Base), yellow);
}

void TestControls::darkPaletteFocusReadable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("edit") << QStringLiteral("edit");
    QTest::newRow("memo") << QStringLiteral("memo");
    QTest::newRow("editable combo") << QStringLiteral("combo");
    QTest::newRow("drop-down list") << QStringLiteral("list");
}

namespace {

/** The contrast ratio of two colours as the web's accessibility guidelines define it. */
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            // Each channel is linearised from its 0..1 value: up to 0.03928 it is divided by
            // 12.92, above that raised to the power 2.4.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The ratio runs from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05) =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Under a dark application palette, the focused field must still be yellow, and its text colour
// must reach a contrast of at least 7 against it.
void TestControls::darkPaletteFocusReadable()
{
    QFETCH(QString, kind);
    const QPalette before = QApplication::palette();
    // Dark grey fills with light grey text. Kept on yellow, that light text gives a contrast of
    // only about 1.08, so the field has to switch to a darker text colour while marked.
    QPalette dark;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(0x20, 0x20, 0x20));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    // Restores the application palette whenever the function returns, including on an early return
    // from a failed check, so other tests see the original colours.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QWidget* field = nullptr;
    if (kind == QLatin1String("edit")) {
        field = new TVelEdit;
    } else if (kind == QLatin1String("memo")) {
        field = new TVelMemo;
    } else {
        auto* box = new TVelComboBox;
        box->setEditable(kind == QLatin1String("combo"));
        box->addItems({QStringLiteral("one"), QStringLiteral("two")});
        field = box;
    }
    auto* other = new TVelEdit;
    layout->addWidget(field);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // What the field writes with, on what it is filled with.
    const QPalette::ColorRole text =
        kind == QLatin1String("list") ? QPalette::ButtonText : QPalette::Text;
    const QPalette::ColorRole fill =
        kind == QLatin1String("list") ? QPalette::Button : QPalette::Base;
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    const QPalette marked = field->palette();
    QCOMPARE(marked.color(fill), yellow);
    // On failure the message shows the text colour that was used.
    QVERIFY2(contrast(marked.color(text), marked.color(fill)) >= 7.0,
             qPrintable(marked.color(text).name()));

    // Left, the field writes in the palette's own colours again.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    // After focus leaves, both text and fill must equal the dark palette's colours again, so no
    // marking colour is left behind.
    QCOMPARE(field->palette().color(text), dark.color(text));
    QCOMPARE(field->palette().color(fill), dark.color(fill));
}

// When OnExit is replaced, leaving the box runs only the replacement, once; the Base colour stays
// yellow instead of going back as it does in focusColour.
void TestControls::replacedExitHandlerKeepsYellow()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new TVelComboBox;
    box->setEditable(true);
    int exits = 0;
    box->OnExit = [&exits] {
        ++exits;
    };
    auto* other = new TVelEdit;
    layout->addWidget(box);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(exits, 1);
    QCOMPARE(box->palette().color(QPalette::Base), yellow);
}

// Each row gives the list items, whether the box is editable, the text passed to SetText, and the
// index and text that must result.
void TestControls::comboTextAssignment_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("assigned");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("shown");

    const QStringList names{QStringLiteral("Alice"), QStringLiteral("Bob"),
                            QStringLiteral("Carol")};
    // Equal text selects its entry; text that differs only in letter case selects the entry too,
    // but an editable box shows the spelling that was assigned.
    QTest::newRow("equal entry") << names << true << QStringLiteral("Bob") << 1
                                 << QStringLiteral("Bob");
    QTest::newRow("other letter case keeps the assigned spelling")
        << names << true << QStringLiteral("cAROL") << 2 << QStringLiteral("cAROL");
    // Text not in the list, or only a prefix of an entry, selects index 0 while an editable box
    // still shows the assigned text.
    QTest::newRow("not in the list selects the first")
        << names << true << QStringLiteral("(Unknown)") << 0 << QStringLiteral("(Unknown)");
    QTest::newRow("prefix is no match")
        << names << true << QStringLiteral("Bo") << 0 << QStringLiteral("Bo");
    // With no items the index stays -1 and only the text is set.
    QTest::newRow("empty list sets only the text")
        << QStringList() << true << QStringLiteral("(Unknown)") << -1
        << QStringLiteral("(Unknown)");
    QTest::newRow("empty text") << names << true << QString() << 0 << QString();
    // A drop-down list can only show item texts, so BOB shows Bob and an unknown text shows the
    // first item.
    QTest::newRow("drop-down list, other case")
        << names << false << QStringLiteral("BOB") << 1 << QStringLiteral("Bob");
    QTest::newRow("drop-down list, not in the list")
        << names << false << QStringLiteral("(NONE)") << 0 << QStringLiteral("Alice");
}

void TestControls::comboTextAssignment()
{
    QFETCH(QStringList, items);
    QFETCH(bool, editable);
    QFETCH(QString, assigned);
    QFETCH(int, selected);
    QFETCH(QString, shown);

    TVelComboBox box;
    box.setEditable(editable);
    box.addItems(items);
    // Starting from the last item means a match must actually move the index; with no items the
    // index is -1.
    box.setCurrentIndex(items.size() - 1);
    box.SetText(assigned);
    QCOMPARE(box.currentIndex(), selected);
    QCOMPARE(box.Text(), shown);
    // The Text property must return the same string as Text().
    QCOMPARE(box.property("Text").toString(), shown);
    // A later entry in the list keeps its text: the assignment renamed nothing.
    if (!items.isEmpty())
        QCOMPARE(box.itemText(0), items.first());
}

// The combo box keeps 31 of 40 typed characters. On the edit, the character limit and Qt's own
// maximum length both apply, so 1234567 becomes 12345.
void TestControls::maximumLength()
{
    TVelComboBox box;
    box.setEditable(true);
    box.SetMaxLength(31);
    QTest::keyClicks(&box, QString(40, QLatin1Char('x')));
    QCOMPARE(box.Text().size(), 31);

    TVelEdit port;
    port.SetLimitToChars(QStringLiteral("0123456789"));
    port.setMaxLength(5);
    QTest::keyClicks(&port, QStringLiteral("1234567"));
    QCOMPARE(port.text(), QStringLiteral("12345"));
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
