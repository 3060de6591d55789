#pragma once
/**
 * The combo box of Ringtell's forms. It turns yellow while it has the focus, and
 * assigning its text also selects the matching list entry:
 *
 *     names->SetText(QStringLiteral("(Unknown)"));
 *
 * selects the entry equal to the text (letter case ignored), else the first entry of a
 * non-empty list, and then shows the assigned text itself in the edit part (the exact
 * spelling given). A box without an edit part can only show its selected entry.
 *
 * Selecting entries here emits QComboBox's index signals; connect to textActivated /
 * lineEdit()->textEdited to hear only a person's choices.
 */
#include <QComboBox>

#include <functional>

class TVelComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)

public:
    explicit TVelComboBox(QWidget* parent = nullptr);

    /** The text of the edit part (of the selected entry for a box without one). */
    QString Text() const { return currentText(); }
    void SetText(const QString& text);

    /** Most characters the edit part holds; call it after setEditable(true). */
    void SetMaxLength(int length);

    /** Run when the box gains / loses the focus; by default ComboBoxEnter / ComboBoxExit. */
    std::function<void()> OnEnter;
    std::function<void()> OnExit;

    void ComboBoxEnter();
    void ComboBoxExit();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
