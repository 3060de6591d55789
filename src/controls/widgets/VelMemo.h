#pragma once
/**
 * The multi-line text field of Ringtell's forms: the same focus colour and typed-character
 * restriction as TVelEdit, on a plain-text editor. Text() / SetText() read and set the
 * whole text.
 */
#include <QPlainTextEdit>

#include <functional>

class TVelMemo : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(QString LimitToChars READ LimitToChars WRITE SetLimitToChars)
    Q_PROPERTY(QString Text READ Text WRITE SetText)

public:
    explicit TVelMemo(QWidget* parent = nullptr);

    /** The characters that may be typed; empty lets every character through. */
    QString LimitToChars() const { return m_limitToChars; }
    void SetLimitToChars(const QString& chars) { m_limitToChars = chars; }

    QString Text() const { return toPlainText(); }
    void SetText(const QString& text) { setPlainText(text); }

    /** Run when the field gains / loses the focus; by default EditEnter / EditExit. */
    std::function<void()> OnEnter;
    std::function<void()> OnExit;

    void EditEnter();
    void EditExit();

Q_SIGNALS:
    /** A typed character was refused (the beep has sounded). */
    void keyRejected();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_limitToChars;
};
