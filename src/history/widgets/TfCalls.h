#pragma once
/**
 * The Calls window (File > Calls): the call history newest first, narrowed by a filter
 * on number or name as it is typed. A double click (or Enter, or "Show caller") on a call
 * hands it to whoever listens to callChosen; the main window shows that caller, and an
 * unknown one with "Save changes". The list is read again each time the window is shown
 * and whenever a call is recorded.
 */
#include <QDialog>

class QLabel;
class QPushButton;
class QTableView;
class TCallHistory;
class TCallListModel;
class TVelEdit;
struct TCallEntry;

class TfCalls : public QDialog
{
    Q_OBJECT

public:
    explicit TfCalls(TCallHistory& history, QWidget* parent = nullptr);

    TCallListModel* model() const { return m_model; }
    /** Shows the window in front, the filter ready for typing. */
    void ShowCalls();

Q_SIGNALS:
    void callChosen(const TCallEntry& call);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void chooseRow(int row);
    void translate();

    TCallListModel* m_model;
    TVelEdit* m_filter;
    QTableView* m_list;
};
