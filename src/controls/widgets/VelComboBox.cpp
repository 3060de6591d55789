/*
 * Gives a combo box the shared focus marking through replaceable OnEnter/OnExit hooks, and a text
 * setter that also selects a matching entry.
 */
#include "controls/widgets/VelComboBox.h"

#include "controls/widgets/FocusColour.h"

#include <QLineEdit>

TVelComboBox::TVelComboBox(QWidget* parent) : QComboBox(parent)
{
    // A typed name is a text of its own, not a new list entry.
    setInsertPolicy(QComboBox::NoInsert);
    // These are the default hooks; a form may assign its own, and an empty hook is skipped on a
    // focus change.
    OnEnter = [this] {
        ComboBoxEnter();
    };
    OnExit = [this] {
        ComboBoxExit();
    };
}

void TVelComboBox::SetText(const QString& text)
{
    const int found = findText(text, Qt::MatchFixedString); // letter case ignored
    if (found >= 0)
        setCurrentIndex(found);
    else if (count() > 0)
        setCurrentIndex(0);
    // Set after the selection, because changing the index replaces the edit text with the entry's;
    // this way the assigned spelling is what shows.
    if (isEditable())
        setEditText(text);
}

void TVelComboBox::SetMaxLength(int length)
{
    // A box without an edit part has no line edit, and the call then does nothing.
    if (lineEdit())
        lineEdit()->setMaxLength(length);
}

void TVelComboBox::ComboBoxEnter()
{
    FocusColour::Mark(this);
}

void TVelComboBox::ComboBoxExit()
{
    FocusColour::Unmark(this);
}

void TVelComboBox::focusInEvent(QFocusEvent* event)
{
    if (OnEnter)
        OnEnter();
    QComboBox::focusInEvent(event);
}

void TVelComboBox::focusOutEvent(QFocusEvent* event)
{
    if (OnExit)
        OnExit();
    QComboBox::focusOutEvent(event);
}
