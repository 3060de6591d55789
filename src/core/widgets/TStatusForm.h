#pragma once
/**
 * The small window that tells the user what the program is busy with while it starts a
 * server ("Starting server..."). It never takes the focus away from what the user does.
 */
#include <QWidget>

class QLineEdit;

class TStatusForm : public QWidget
{
    Q_OBJECT

public:
    explicit TStatusForm(QWidget* parent = nullptr);

    /** Shows the window with text; an empty text hides it. */
    void ShowStatus(const QString& text);
    QString text() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    QLineEdit* m_status;
};
