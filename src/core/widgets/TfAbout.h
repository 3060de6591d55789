#pragma once
/**
 * The About box: product name and version. It is not modal, so calls are still shown
 * while it is up; the About command waits until it is closed.
 */
#include <QDialog>

class TfAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TfAbout(QWidget* parent = nullptr);

Q_SIGNALS:
    /** The box was shown or became the active window (its help topic and translation follow). */
    void FormActivate();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
