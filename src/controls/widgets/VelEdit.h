#pragma once
/**
 * The single-line text field of every Ringtell form: the field with the focus turns
 * yellow, and LimitToChars restricts the characters a person may type.
 *
 * Usage:
 *     auto* port = new TVelEdit(group);
 *     port->setObjectName(QStringLiteral("tbServerPort"));
 *     port->SetLimitToChars(QStringLiteral("0123456789"));
 *     port->setMaxLength(5);
 *
 * Only typed characters are checked: text set by code or pasted passes unchanged.
 * A form may replace the focus behaviour by assigning OnEnter / OnExit.
 */
#include <QLineEdit>

#include <functional>

class TVelEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString LimitToChars READ LimitToChars WRITE SetLimitToChars)

public:
    explicit TVelEdit(QWidget* parent = nullptr);

    /** The characters that may be typed; empty lets every character through. */
    QString LimitToChars() const { return m_limitToChars; }
    void SetLimitToChars(const QString& chars) { m_limitToChars = chars; }

    /** Run when the field gains / loses the focus; by default EditEnter / EditExit. */
    std::function<void()> OnEnter;
    std::function<void()> OnExit;

    /** Yellow background unless the field is read-only. */
    void EditEnter();
    /** The system's window colour again. */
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
