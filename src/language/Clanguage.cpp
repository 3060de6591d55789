/*
 * Holds the single process-wide language table, and looks up message texts in it, using the
 * built-in English wording while no table is loaded and an empty string if anything throws.
 */
#include "language/Clanguage.h"

#include "common/Rt_common.h"

QString LanguageTablePath()
{
    return AppFolder() + QStringLiteral("language.csv");
}

TLanguage& AppLanguage()
{
    static TLanguage* const language = new TLanguage;
    return *language;
}

QString LanguageText(const QString& messageKey) noexcept
{
    try {
        TLanguage& language = AppLanguage();
        return language.IsLoaded() ? language.LanguageText(messageKey)
                                   : TLanguage::BuiltinText(messageKey, 1);
    } catch (...) {
        return QString();
    }
}
