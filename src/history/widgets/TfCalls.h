#pragma once
/**
 * The Calls window (File > Calls): the call history newest first, narrowed by a filter
 * on number or name as it is typed. A double click (or Enter, or "Show caller") on a call
 * hands it to whoever listens to callChosen; the main window shows that caller, and an
 * unknown one with "Save changes". The list is read again each time the window is shown
 * and whenever a call is recorded. The context menu of a call offers to block its number
 * (every withheld call for a withheld one), or to unblock it when the block list holds it.
 */
#include <QDialog>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QModelIndex;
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
    /** Whether the block list holds a number's own entry: the context menu asks it. */
    void SetBlockedLookup(std::function<bool(const QString&)> lookup)
    {
        m_isBlocked = std::move(lookup);
    }
    /** The context menu of the calls. */
    QMenu* contextMenu() const { return m_menu; }

Q_SIGNALS:
    void callChosen(const TCallEntry& call);
    /** The person asked that number go on the block list (block) or come off it. */
    void blockAsked(const QString& number, bool block);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void chooseRow(int row);
    void translate();
    /** Opens the context menu of the call at index, at the screen position at. */
    void showContextMenu(const QModelIndex& index, const QPoint& at);

    TCallListModel* m_model;
    TVelEdit* m_filter;
    QTableView* m_list;
    QMenu* m_menu;
    QAction* m_block;
    /** The number of the call the context menu was opened on. */
    QString m_menuNumber;
    std::function<bool(const QString&)> m_isBlocked;
};
