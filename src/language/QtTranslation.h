#pragma once
/**
 * Qt's own texts in the program's language: the file dialogs ("Look in", "File name",
 * "Open"), the text fields' context menu, the standard buttons. Qt keeps them in
 * translation files of its own (qtbase_de.qm, qtbase_fr.qm, ...) beside its libraries;
 * the language table names its languages by their own names ("Deutsch", "Français"), which
 * tell the file.
 *
 *     QtTranslation::follow(AppLanguage());   // at start-up and after each switch
 *
 * English needs no file: Qt's texts are English, and choosing English takes the other
 * language's file away again.
 */
#include <QLocale>
#include <QString>

class TLanguage;

class QtTranslation
{
public:
    /**
     * The locale a language of the table's header stands for, by its own name or its
     * English one, in any letter case ("Deutsch", "german"); QLocale::C when none has it.
     */
    static QLocale localeOf(const QString& languageName);

    /**
     * Gives the application Qt's translation for the table's current language, in place of
     * the one it had. False when Qt's English texts stay: English, a language Qt has no
     * file for, no application object.
     */
    static bool follow(const TLanguage& table);
};
