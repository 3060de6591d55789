/*
 * Plain-text editor with the same focus marking and typed-character filter as the line edit. Enter
 * and Tab always pass the filter, since their characters are below 32.
 */
#include "controls/widgets/VelMemo.h"

#include "controls/widgets/FocusColour.h"

#include <QApplication>
#include <QKeyEvent>

TVelMemo::TVelMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    OnEnter = [this] {
        EditEnter();
    };
    OnExit = [this] {
        EditExit();
    };
}

void TVelMemo::EditEnter()
{
    if (!isReadOnly())
        FocusColour::Mark(this);
}

void TVelMemo::EditExit()
{
    FocusColour::Unmark(this);
}

void TVelMemo::focusInEvent(QFocusEvent* event)
{
    if (OnEnter)
        OnEnter();
    QPlainTextEdit::focusInEvent(event);
}

void TVelMemo::focusOutEvent(QFocusEvent* event)
{
    if (OnExit)
        OnExit();
    QPlainTextEdit::focusOutEvent(event);
}

void TVelMemo::keyPressEvent(QKeyEvent* event)
{
    // A refused key never reaches the editor: it is accepted, a beep sounds, and keyRejected tells
    // the form.
    if (FocusColour::KeyAllowed(event, m_limitToChars)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    QApplication::beep();
    Q_EMIT keyRejected();
}
