/*
 * Translates a form's title, menu bar items and named child controls through
 * AppLanguage().TranslateText, using each control's container as the section of its key.
 * translateChildren walks the widget tree: scroll areas and looked-through panels pass the current
 * container on, while panels, group boxes and tab widgets go to translateContainer. The file-scope
 * main form, language menu, entry group and listeners are shared state. SelectLanguage updates
 * this state, translates the main form again and runs the listeners.
 */
#include "language/widgets/FormTranslation.h"

#include "language/Clanguage.h"
#include "language/QtTranslation.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>

#include <vector>

namespace {

const QString captionKey = QStringLiteral("->Caption");
const QString hintKey = QStringLiteral("->Hint");

QPointer<QWidget> mainForm;
QPointer<QMenu> languageMenu;
/** The entries put into the language menu; their texts are language names, never translated. */
QPointer<QActionGroup> languageItems;

struct LanguageListener
{
    QPointer<QObject> context;
    std::function<void()> handler;
};
std::vector<LanguageListener> languageListeners;

QString translated(const QString& section, const QString& key, const QString& current)
{
    return AppLanguage().TranslateText(section, key, current);
}

// Only an object of exactly QWidget or QFrame counts; a QLabel derives from QFrame but is a
// control here.
bool isPanel(const QWidget* w)
{
    const QMetaObject* mo = w->metaObject();
    return mo == &QWidget::staticMetaObject || mo == &QFrame::staticMetaObject;
}

/** Whether w's children belong to w's own container rather than to w. */
bool lookedThrough(const QWidget* w)
{
    if (!isPanel(w))
        return false;
    // An unnamed panel is always looked through; a named one only when it is a main window's
    // central widget.
    if (w->objectName().isEmpty())
        return true;
    const auto* window = qobject_cast<const QMainWindow*>(w->parentWidget());
    return window && window->centralWidget() == w;
}

void translateHint(QWidget* control, const QString& container)
{
    // A hint key, container->name->Hint, is made only for a control with both a tooltip and a
    // name.
    if (!control->toolTip().isEmpty() && !control->objectName().isEmpty())
        control->setToolTip(
            translated(container, control->objectName() + hintKey, control->toolTip()));
}

void translateChildren(QWidget* parent, const QString& container);

void translateContainer(QWidget* box, const QString& outer)
{
    const QString name = box->objectName();
    if (auto* group = qobject_cast<QGroupBox*>(box); group && !name.isEmpty())
        group->setTitle(translated(outer, name + captionKey, group->title()));
    if (auto* tabs = qobject_cast<QTabWidget*>(box)) {
        for (int i = 0; i < tabs->count(); ++i) {
            QWidget* page = tabs->widget(i);
            if (page->objectName().isEmpty())
                continue;
            // A named page gives its tab text the key page->Caption and becomes the container of
            // its children; an unnamed page is skipped with all it holds.
            tabs->setTabText(
                i, translated(page->objectName(), QStringLiteral("Caption"), tabs->tabText(i)));
            translateChildren(page, page->objectName());
        }
        return;
    }
    // Example: group box Options on form Main gets the title key Main->Options->Caption, and a
    // check box Beep inside it gets Options->Beep->Caption.
    translateChildren(box, name.isEmpty() ? outer : name);
}

void translateChildren(QWidget* parent, const QString& container)
{
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // The form's menu bar is handled by TranslateForm, not in this walk.
        if (!w || w->isWindow() || qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w))
            continue;
        // What scrolls belongs to the container around the scroll area.
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            // Only the scrolled content widget is walked, and it keeps the surrounding container.
            if (area->widget())
                translateChildren(area->widget(), container);
            continue;
        }
        if (lookedThrough(w)) {
            translateChildren(w, container);
        } else if (isPanel(w) || qobject_cast<QGroupBox*>(w) || qobject_cast<QTabWidget*>(w)) {
            translateContainer(w, container);
        } else {
            const QString name = w->objectName();
            if (name.isEmpty())
                continue;
            // Every button kind gets a caption key, a label only while it shows no pixmap; other
            // named widgets get just a hint.
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                button->setText(translated(container, name + captionKey, button->text()));
            else if (auto* label = qobject_cast<QLabel*>(w); label && label->pixmap().isNull())
                label->setText(translated(container, name + captionKey, label->text()));
            translateHint(w, container);
        }
    }
}

QString itemName(const QAction* item)
{
    if (!item->objectName().isEmpty())
        return item->objectName();
    return item->menu() ? item->menu()->objectName() : QString();
}

void translateMenuItems(const QList<QAction*>& items, const QString& form, int depth)
{
    for (QAction* item : items) {
        // Language entries are skipped, so their language names stay untranslated.
        if (item->isSeparator() || (languageItems && item->actionGroup() == languageItems))
            continue;
        const QString name = itemName(item);
        if (!name.isEmpty())
            item->setText(translated(form, name + captionKey, item->text()));
        // TranslateForm starts at depth 1, so levels 1 to 3 are translated and deeper submenus are
        // not entered; every level uses the form name as section.
        if (depth < 3 && item->menu())
            translateMenuItems(item->menu()->actions(), form, depth + 1);
    }
}

void fillLanguageMenu(QMenu* menu)
{
    if (languageItems) { // the entries of an earlier filling
        qDeleteAll(languageItems->actions());
        delete languageItems;
    }
    languageItems = new QActionGroup(menu);
    languageItems->setExclusive(false); // SelectLanguage checks; an unknown number checks none
    languageMenu = menu;
    const QStringList names = AppLanguage().LanguageNames();
    const int current = AppLanguage().CurrentLanguage();
    for (int i = 0; i < names.size(); ++i) {
        QAction* item = menu->addAction(names.at(i));
        item->setCheckable(true);
        // The data is the column number counted from 1, which SelectLanguage compares with.
        item->setData(i + 1);
        item->setChecked(i + 1 == current);
        languageItems->addAction(item);
        QObject::connect(item, &QAction::triggered, menu,
                         [number = i + 1] { SelectLanguage(number); });
    }
}

} // namespace

void TranslateForm(QWidget* form, QMenu* languageMenuToFill)
{
    // mainForm is a QPointer: once the remembered form is destroyed it is null, and the next form
    // passed is remembered.
    if (form && !mainForm)
        mainForm = form;
    // A null form means the main form; with none remembered nothing happens.
    if (!form)
        form = mainForm;
    if (!form)
        return;

    const QString name = form->objectName();
    form->setWindowTitle(translated(name, QStringLiteral("Caption"), form->windowTitle()));
    if (languageMenuToFill)
        fillLanguageMenu(languageMenuToFill);
    QMenuBar* menuBar = nullptr;
    // For a main window, its menu widget counts only when it is a QMenuBar; other forms use a menu
    // bar that is a direct child.
    if (auto* window = qobject_cast<QMainWindow*>(form))
        menuBar = window->menuWidget() ? qobject_cast<QMenuBar*>(window->menuWidget()) : nullptr;
    else
        menuBar = form->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (menuBar)
        translateMenuItems(menuBar->actions(), name, 1);
    translateChildren(form, name);
}

void TranslatePopupMenu(QMenu* menu)
{
    if (!menu)
        return;
    // Only top-level items are translated, with the menu's object name as section.
    for (QAction* item : menu->actions()) {
        const QString name = itemName(item);
        if (!item->isSeparator() && !name.isEmpty())
            item->setText(translated(menu->objectName(), name + captionKey, item->text()));
    }
}

void SelectLanguage(int language)
{
    TLanguage& table = AppLanguage();
    // The column is set before the reload and the translation, so the main form gets the reloaded
    // table's texts in the new language.
    table.SetCurrentLanguage(language);
    if (languageItems) {
        for (QAction* item : languageItems->actions())
            item->setChecked(item->data().toInt() == language);
    }
    // The file may have been edited since the start; the index follows what it now holds.
    table.ReloadTable();
    QtTranslation::follow(table);
    TranslateForm(nullptr);
    std::erase_if(languageListeners, [](const LanguageListener& l) { return !l.context; });
    // A handler may add listeners; those hear the next switch.
    const auto listeners = languageListeners;
    // Iterating a copy keeps a push_back in a handler from disturbing the loop; a context
    // destroyed by an earlier handler is still skipped.
    for (const LanguageListener& l : listeners)
        if (l.context)
            l.handler();
}

void OnLanguageSelected(QObject* context, std::function<void()> handler)
{
    // Nothing is deduplicated: a handler registered twice runs twice per switch.
    languageListeners.push_back({context, std::move(handler)});
}
