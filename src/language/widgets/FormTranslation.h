#pragma once
/**
 * Translation of windows through the language table (AppLanguage()), by object name:
 *
 *     TranslateForm(mainWindow, languageMenu);   // at start-up: texts + language menu
 *     TranslatePopupMenu(trayMenu);              // at start-up
 *     TranslateForm(dialog);                     // whenever a dialog is shown
 *
 * Keys: a form's title is "form->Caption"; buttons, labels, check boxes, radio buttons
 * and group boxes are "container->name->Caption"; tooltips of controls that have one are
 * "container->name->Hint"; the main menu's items (three levels) are "form->item->Caption";
 * popup items are "menu->item->Caption". The container is the innermost named panel
 * (plain QWidget or QFrame), group box, tab widget or tab page holding the control, else
 * the form; unnamed plain widgets and a main window's central widget are looked through.
 * A menu item's name is its action's object name, else that of its submenu; nameless
 * items and separators are left alone. Keys missing from the table are added with the
 * current text.
 *
 * The first form translated is remembered as the main form; choosing a language from the
 * menu translates it again at once and then tells whoever asked (OnLanguageSelected), so
 * the windows and menus that are not the main form follow at once too.
 */
#include <functional>

class QMenu;
class QObject;
class QWidget;

/**
 * Translates form (the remembered main form when null). With languageMenu, the menu is
 * (re)filled with one checkable entry per language of the table's header, the current
 * language checked; choosing an entry runs SelectLanguage.
 */
void TranslateForm(QWidget* form, QMenu* languageMenu = nullptr);

/** Translates the top-level items of a popup menu. */
void TranslatePopupMenu(QMenu* menu);

/**
 * Makes language (a column counted from 1) the current one, checks its entry in the
 * language menu, reads the table file again (key index included), switches Qt's own texts
 * to it (QtTranslation) and translates the main form again.
 */
void SelectLanguage(int language);

/**
 * Runs handler each time SelectLanguage has switched the language and translated the main
 * form, for as long as context lives.
 */
void OnLanguageSelected(QObject* context, std::function<void()> handler);
