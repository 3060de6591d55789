/*
 * Reads the newest calls of a TCallHistory into m_calls and keeps in m_shown the indexes of those
 * that pass the text filter and the missed-only flag; every row the view sees is looked up through
 * m_shown. Each change to the calls or to either filter runs applyFilter inside a model reset, so
 * m_shown never points past m_calls. The Stored column asks the lookup set by SetStoredLookup once
 * per number and keeps the answers in m_stored until Refresh or CallersChanged clears them.
 */
#include "history/TCallListModel.h"

TCallListModel::TCallListModel(TCallHistory& history, QObject* parent)
    : QAbstractTableModel(parent),
      m_history(history), m_headers{QStringLiteral("Date and time"), QStringLiteral("Number"),
                                    QStringLiteral("Name"), QStringLiteral("Stored"),
                                    QStringLiteral("Call")}
{
    // Queued, so the refresh runs after the code that recorded the call has returned to the event
    // loop; while m_following is off, recorded calls are ignored until the next Refresh.
    connect(
        &m_history, &TCallHistory::callRecorded, this,
        [this] {
            if (m_following)
                Refresh();
        },
        Qt::QueuedConnection);
    Refresh();
}

void TCallListModel::Refresh()
{
    // Another program may have changed the caller list too.
    m_stored.clear();
    TCallQuery query;
    // At most TrimLines calls, newest first, are read; any older ones the file holds never reach
    // the model.
    query.Limit = TCallHistory::TrimLines;
    const TCallPage page = m_history.Read(query);
    // The file is read before the reset begins, so the view keeps showing its old rows while
    // reading.
    beginResetModel();
    m_calls = page.Calls;
    m_skipped = page.Skipped;
    applyFilter();
    endResetModel();
}

void TCallListModel::SetFilterText(const QString& filter)
{
    if (filter == m_filter)
        return;
    beginResetModel();
    m_filter = filter;
    applyFilter();
    endResetModel();
}

void TCallListModel::SetMissedOnly(bool missedOnly)
{
    if (missedOnly == m_missedOnly)
        return;
    beginResetModel();
    m_missedOnly = missedOnly;
    applyFilter();
    endResetModel();
}

void TCallListModel::SetStoredLookup(std::function<bool(const QString&)> lookup)
{
    m_storedLookup = std::move(lookup);
    CallersChanged();
}

void TCallListModel::CallersChanged()
{
    m_stored.clear();
    // Only the Stored column of the shown rows is marked changed; with no rows nothing is emitted,
    // since index(-1, ...) would be invalid.
    if (!m_shown.isEmpty())
        Q_EMIT dataChanged(index(0, StoredColumn), index(int(m_shown.size()) - 1, StoredColumn));
}

bool TCallListModel::isStored(const TCallEntry& call) const
{
    // With no lookup set, the column falls back to whether the number was known when the call
    // came.
    if (!m_storedLookup)
        return call.Known;
    // Only the rows on show are asked for, each number once.
    const auto known = m_stored.constFind(call.Number);
    if (known != m_stored.cend())
        return *known;
    // insert returns an iterator to the stored answer, so false answers are cached as well as true
    // ones.
    return *m_stored.insert(call.Number, m_storedLookup(call.Number));
}

void TCallListModel::applyFilter()
{
    m_shown.clear();
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        const TCallEntry& call = m_calls.at(i);
        if (call.Matches(m_filter) && (!m_missedOnly || call.Outcome == TCall::Outcome::Missed))
            m_shown << i;
    }
}

void TCallListModel::SetHeaderTexts(const QStringList& texts)
{
    // Texts beyond ColumnCount are ignored, and columns with no text given keep the one they had.
    for (int i = 0; i < ColumnCount && i < texts.size(); ++i)
        m_headers[i] = texts.at(i);
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

TCallEntry TCallListModel::CallAt(int row) const
{
    // A row outside m_shown, including -1 from an invalid index, gives a default-constructed
    // entry.
    return row >= 0 && row < m_shown.size() ? m_calls.at(m_shown.at(row)) : TCallEntry();
}

int TCallListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int TCallListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TCallListModel::data(const QModelIndex& index, int role) const
{
    // The tooltip role returns the same text as the display role.
    if (!index.isValid() || index.row() >= m_shown.size() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const TCallEntry& call = m_calls.at(m_shown.at(index.row()));
    switch (index.column()) {
    case TimeColumn:
        return call.Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case NumberColumn:
        return call.Number;
    case NameColumn:
        return call.Name;
    case StoredColumn:
        return isStored(call) ? QStringLiteral("\u2713") : QString();
    case CallColumn: {
        QStringList parts;
        if (call.Outcome != TCall::Outcome::Unknown)
            parts << TCallEntry::OutcomeText(call.Outcome);
        // A negative duration is left out; 65 seconds gives 65/60 = 1 and 65%60 = 5 padded to two
        // digits, "1:05".
        if (call.DurationSeconds >= 0)
            parts << QStringLiteral("%1:%2")
                         .arg(call.DurationSeconds / 60)
                         .arg(call.DurationSeconds % 60, 2, 10, QLatin1Char('0'));
        if (!call.Line.isEmpty())
            parts << call.Line;
        return parts.join(QLatin1Char(' '));
    }
    default:
        return {};
    }
}

QVariant TCallListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return m_headers.at(section);
}
