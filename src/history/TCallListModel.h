#pragma once
/**
 * The calls of a TCallHistory as a table for a view: newest first, narrowed by a text
 * filter (TCallEntry::Matches) and, when asked, to the calls nobody answered. Columns: date
 * and time (local, "yyyy-MM-dd hh:mm:ss"), number, name, a check mark when the caller
 * list holds the number now (a caller saved after the call counts; the history keeps
 * whether it was known when it came),
 * and how the call went ("answered 1:05 4711": the outcome, the time talked and the line,
 * each as far as the line could tell). The header texts come from the
 * window, which translates them. The list is read again on Refresh() and, while the model
 * follows its history (SetFollowing), after each recorded call: once the call's handling
 * has returned to the event loop, so that reading the file never delays a pop-up.
 */
#include "history/TCallHistory.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <functional>

class TCallListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        TimeColumn,
        NumberColumn,
        NameColumn,
        StoredColumn,
        CallColumn,
        ColumnCount
    };

    explicit TCallListModel(TCallHistory& history, QObject* parent = nullptr);

    /** Reads the history again (the file may have been changed by another process). */
    void Refresh();
    void SetFilterText(const QString& filter);
    QString FilterText() const { return m_filter; }
    /** Shows only the calls nobody answered. */
    void SetMissedOnly(bool missedOnly);
    bool MissedOnly() const { return m_missedOnly; }
    void SetHeaderTexts(const QStringList& texts);
    /**
     * How the Stored column learns whether the caller list holds a number; without it the
     * column shows whether the number was known when the call came.
     */
    void SetStoredLookup(std::function<bool(const QString& number)> lookup);
    /** The caller list changed: the Stored column is asked again. */
    void CallersChanged();
    /** Whether recorded calls are read at once (a hidden window need not). On by default. */
    void SetFollowing(bool following) { m_following = following; }
    /** The call shown in row; an empty entry for a row that is not there. */
    TCallEntry CallAt(int row) const;
    /** Lines of the file that could not be read as calls. */
    qsizetype SkippedLines() const { return m_skipped; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void applyFilter();
    bool isStored(const TCallEntry& call) const;

    TCallHistory& m_history;
    QList<TCallEntry> m_calls; // newest first, all of them
    QList<qsizetype> m_shown;  // indexes into m_calls that match the filter
    QString m_filter;
    QStringList m_headers;
    qsizetype m_skipped = 0;
    bool m_following = true;
    bool m_missedOnly = false;
    std::function<bool(const QString&)> m_storedLookup;
    /** What the lookup said per number since the caller list last changed. */
    mutable QHash<QString, bool> m_stored;
};
