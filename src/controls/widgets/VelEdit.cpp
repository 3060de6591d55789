/*
 * Line edit with the shared focus marking through replaceable hooks, and a key filter that refuses
 * typed characters outside LimitToChars.
 */
#include "controls/widgets/VelEdit.h"

#include "controls/widgets/FocusColour.h"

#include <QApplication>
#include <QKeyEvent>

TVelEdit::TVelEdit(QWidget* parent) : QLineEdit(parent)
{
    OnEnter = [this] {
        EditEnter();
    };
    OnExit = [this] {
        EditExit();
    };
}

void TVelEdit::EditEnter()
{
    // A read-only field is never marked, but EditExit still restores the system colours.
    if (!isReadOnly())
        FocusColour::Mark(this);
}

void TVelEdit::EditExit()
{
    FocusColour::Unmark(this);
}

void TVelEdit::focusInEvent(QFocusEvent* event)
{
    if (OnEnter)
        OnEnter();
    QLineEdit::focusInEvent(event);
}

void TVelEdit::focusOutEvent(QFocusEvent* event)
{
    if (OnExit)
        OnExit();
    QLineEdit::focusOutEvent(event);
}

void TVelEdit::keyPressEvent(QKeyEvent* event)
{
    if (FocusColour::KeyAllowed(event, m_limitToChars)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Accepted, so the refused key does not travel on to the parent widget.
    event->accept();
    QApplication::beep();
    Q_EMIT keyRejected();
}
