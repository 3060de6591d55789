/*
 * Finds the QLocale a language table's current language names and installs Qt's own qtbase
 * translation for it into the application. The QPointer keeps the translator installed last so the
 * next call can remove it first.
 */
#include "language/QtTranslation.h"

#include "language/TLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <algorithm>

namespace {

/** The translation installed now; it goes with the application object. */
QPointer<QTranslator> installed;

} // namespace

QLocale QtTranslation::localeOf(const QString& languageName)
{
    const QString name = languageName.trimmed();
    if (name.isEmpty())
        return QLocale::c();
    // Every Qt language is tried in turn, and the first whose English or native name matches in
    // any letter case wins.
    for (int l = QLocale::C + 1; l <= QLocale::LastLanguage; ++l) {
        const auto language = QLocale::Language(l);
        const QLocale locale(language);
        // A language Qt has no data for comes back as C.
        if (locale.language() != language)
            continue;
        if (name.compare(QLocale::languageToString(language), Qt::CaseInsensitive) == 0 ||
            name.compare(locale.nativeLanguageName(), Qt::CaseInsensitive) == 0)
            return locale;
    }
    return QLocale::c();
}

bool QtTranslation::follow(const TLanguage& table)
{
    // The old translator goes before anything else, so a switch to English, or to a language with
    // no file, leaves Qt's English texts.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // CurrentLanguage counts from 1 and LanguageName from 0, with values below 1 taken as 1;
    // language 2 reads header name 1, the cell after the English one.
    const QLocale locale = localeOf(table.LanguageName(std::max(table.CurrentLanguage(), 1) - 1));
    if (!app || locale.language() == QLocale::C || locale.language() == QLocale::English)
        return false;
    auto* translator = new QTranslator(app);
    // Looks for qtbase_ plus the locale's name in Qt's translations folder; on failure the
    // translator is deleted and nothing stays installed.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}
