/*
 * Builds the Calls dialog around a TCallListModel: the filter edit and the Missed only box feed
 * the model's filters, and a CallsTable shows its rows. A double click, Enter or the Show caller
 * button all go through chooseRow, which emits callChosen with the entry of that row. The single
 * context-menu action is retitled for the clicked call's number each time the menu opens and emits
 * blockAsked. The model follows the history only while the window is shown: showEvent translates,
 * refreshes and turns following on, hideEvent turns it off.
 */
#include "history/widgets/TfCalls.h"

#include "controls/widgets/VelEdit.h"
#include "history/TCallListModel.h"
#include "language/Clanguage.h"
#include "language/widgets/FormTranslation.h"
#include "store/CallRules.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <functional>

namespace {

/**
 * Enter on the list chooses the current call, as a double click does; the context menu is
 * the clicked call's, or the current call's when the keyboard asks for it.
 */
class CallsTable : public QTableView
{
public:
    using QTableView::QTableView;
    // Set by TfCalls; while onEnter is empty, Enter goes to QTableView's own handling, and while
    // onContextMenu is empty no menu opens.
    std::function<void()> onEnter;
    std::function<void(const QModelIndex&, const QPoint&)> onContextMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
        // A menu asked for from the keyboard has no useful mouse position, so it takes the current
        // cell; a mouse click takes the cell under the pointer.
        const QModelIndex index = keyboard ? currentIndex() : indexAt(event->pos());
        if (!index.isValid() || !onContextMenu)
            return;
        // visualRect is in viewport coordinates, so its centre is mapped through the viewport to a
        // global position for the popup.
        onContextMenu(index, keyboard ? viewport()->mapToGlobal(visualRect(index).center())
                                      : event->globalPos());
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Both Return and the keypad's Enter choose the call, and the event is not passed on, so
        // the view does not also act on it.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
            onEnter();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

} // namespace

TfCalls::TfCalls(TCallHistory& history, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint),
      m_model(new TCallListModel(history, this))
{
    setObjectName(QStringLiteral("fCalls"));
    setWindowTitle(QStringLiteral("Calls"));
    setModal(false);

    auto* filterLabel = new QLabel(QStringLiteral("Filter"), this);
    filterLabel->setObjectName(QStringLiteral("lFilter"));
    m_filter = new TVelEdit(this);
    m_filter->setObjectName(QStringLiteral("tbFilter"));
    m_filter->setToolTip(QStringLiteral("Part of a number or a name"));
    m_filter->setClearButtonEnabled(true);
    filterLabel->setBuddy(m_filter);
    // Each keystroke resets the model with the new filter text.
    connect(m_filter, &QLineEdit::textChanged, m_model, &TCallListModel::SetFilterText);
    auto* missed = new QCheckBox(QStringLiteral("Missed only"), this);
    missed->setObjectName(QStringLiteral("cbMissed"));
    connect(missed, &QCheckBox::toggled, m_model, &TCallListModel::SetMissedOnly);

    auto* table = new CallsTable(this);
    table->onEnter = [this, table] {
        chooseRow(table->currentIndex().row());
    };
    table->onContextMenu = [this](const QModelIndex& index, const QPoint& at) {
        showContextMenu(index, at);
    };
    m_list = table;
    m_list->setObjectName(QStringLiteral("lvCalls"));
    // Following stays off until the first showEvent, which refreshes anyway, so a hidden window
    // does not reread the file on every recorded call.
    m_model->SetFollowing(false);
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAlternatingRowColors(true);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    // All columns fit their contents except Name, which takes the width left over.
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_list->horizontalHeader()->setSectionResizeMode(TCallListModel::NameColumn,
                                                     QHeaderView::Stretch);
    connect(m_list, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { chooseRow(index.row()); });
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("CallsMenu"));
    m_block = m_menu->addAction(QStringLiteral("&Block number"));
    m_block->setObjectName(QStringLiteral("BlockNumber1"));
    // data holds whether the number was on the block list when the menu opened, so the action asks
    // for the opposite: block when it was not listed, unblock when it was.
    connect(m_block, &QAction::triggered, this,
            [this] { Q_EMIT blockAsked(m_menuNumber, !m_block->data().toBool()); });

    auto* show = new QPushButton(QStringLiteral("Show caller"), this);
    show->setObjectName(QStringLiteral("bShow"));
    connect(show, &QPushButton::clicked, this, [this] { chooseRow(m_list->currentIndex().row()); });
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("bClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(m_filter, 1);
    filterRow->addWidget(missed);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(show);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    // Starts at 560x360, then shrinks to the primary screen's free area and is centred on it; with
    // no primary screen it keeps that size and position.
    resize(560, 360);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(size().boundedTo(area.size()));
        move(area.center() - rect().center());
    }
}

void TfCalls::ShowCalls()
{
    show();
    raise();
    activateWindow();
    m_filter->setFocus();
}

void TfCalls::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, such as a restore from minimised, and
    // rereads nothing; only a show by the program retranslates and refreshes.
    if (!event->spontaneous()) {
        translate();
        m_model->Refresh();
        m_model->SetFollowing(true);
    }
    QDialog::showEvent(event);
}

void TfCalls::hideEvent(QHideEvent* event)
{
    // Nobody sees the list: the next showing reads it afresh.
    if (!event->spontaneous())
        m_model->SetFollowing(false);
    QDialog::hideEvent(event);
}

void TfCalls::translate()
{
    TranslateForm(this);
    TLanguage& language = AppLanguage();
    const QString section = QStringLiteral("lvCalls");
    // Texts in the order of the Column enum, since SetHeaderTexts assigns them by position.
    m_model->SetHeaderTexts({language.TranslateText(section, QStringLiteral("colTime->Caption"),
                                                    QStringLiteral("Date and time")),
                             language.TranslateText(section, QStringLiteral("colNumber->Caption"),
                                                    QStringLiteral("Number")),
                             language.TranslateText(section, QStringLiteral("colName->Caption"),
                                                    QStringLiteral("Name")),
                             language.TranslateText(section, QStringLiteral("colStored->Caption"),
                                                    QStringLiteral("Stored")),
                             language.TranslateText(section, QStringLiteral("colCall->Caption"),
                                                    QStringLiteral("Call"))});
}

void TfCalls::showContextMenu(const QModelIndex& index, const QPoint& at)
{
    // The row the menu opened on becomes current, so Enter or Show caller afterwards act on the
    // same call.
    m_list->setCurrentIndex(index);
    m_menuNumber = m_model->CallAt(index.row()).Number;
    const QString entry = CallRules::numberEntry(m_menuNumber);
    // The block list is asked only when a lookup is set and the number has an entry; otherwise the
    // action offers to block.
    const bool listed = m_isBlocked && !entry.isEmpty() && m_isBlocked(m_menuNumber);
    const bool withheld = entry == CallRules::WithheldEntry;
    // Both tables are indexed [withheld][listed], the bools giving 0 or 1: a withheld call already
    // listed picks "UnblockWithheld1->Caption" with "&Unblock withheld calls".
    static const char* const keys[2][2] = {
        {"BlockNumber1->Caption", "UnblockNumber1->Caption"},
        {"BlockWithheld1->Caption", "UnblockWithheld1->Caption"}};
    static const char* const english[2][2] = {{"&Block number", "&Unblock number"},
                                              {"&Block withheld calls", "&Unblock withheld calls"}};
    m_block->setText(AppLanguage().TranslateText(QStringLiteral("CallsMenu"),
                                                 QLatin1String(keys[withheld][listed]),
                                                 QLatin1String(english[withheld][listed])));
    m_block->setData(listed);
    // A call that brought no number has nothing to block.
    m_block->setEnabled(!entry.isEmpty());
    m_menu->popup(at);
}

void TfCalls::chooseRow(int row)
{
    // Also catches -1 from an invalid current index when no row is current.
    if (row < 0 || row >= m_model->rowCount())
        return;
    Q_EMIT callChosen(m_model->CallAt(row));
}
