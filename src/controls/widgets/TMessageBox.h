#pragma once
/**
 * Every message box of the desktop program goes through here, so that a test can preset
 * the next answer and run a flow that asks a question without a person at the screen.
 *
 * On a platform with no screen a person could look at (offscreen, minimal) a box that was
 * not preset is not shown: its caption and text go to standard error and it gives its
 * default answer (OK for a notice, Cancel for a question), so nothing waits for ever.
 */
#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

class TMessageBox
{
public:
    enum Answer
    {
        NoAnswer,
        Ok,
        Cancel,
        Yes,
        No
    };
    enum Icon
    {
        Information,
        Warning
    };

    /** A notice with one OK button. */
    static void notice(QWidget* owner, const QString& caption, Icon icon, const QString& text);
    /** A question with OK and Cancel; Ok when the person agreed. */
    static Answer question(QWidget* owner, const QString& caption, Icon icon, const QString& text);
    /** A confirmation with Yes and No; Yes when the person agreed (No when not shown). */
    static Answer yesNo(QWidget* owner, const QString& caption, const QString& text);

    enum Buttons
    {
        OkOnly,
        OkCancel,
        YesNo
    };
    /**
     * The box as it is shown, its buttons labelled in the current language (Qt's own
     * labels stay English without Qt's translations).
     */
    static std::unique_ptr<QMessageBox> build(QWidget* owner, const QString& caption, Icon icon,
                                              const QString& text, Buttons buttons);

    /** The next box answers this at once instead of being shown. */
    static void setNextAnswer(Answer answer);
    /** Caption and text of the last box asked for ("caption|text"), shown or not. */
    static QString lastMessage();
    static void clearLastMessage();

private:
    static Answer ask(QWidget* owner, const QString& caption, Icon icon, const QString& text,
                      bool withCancel);
};
