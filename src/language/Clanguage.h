#pragma once
/**
 * The program's language table: one per process, loaded by the start-up from
 * LanguageTablePath(), and the message lookup every subsystem uses.
 */
#include "language/TLanguage.h"

#include <QString>

/** AppFolder() + "language.csv". */
QString LanguageTablePath();

/** The process-wide table (never destroyed, so lookups stay safe during shutdown). */
TLanguage& AppLanguage();

/**
 * The text of a message key ("msgError", ...) in the current language; the built-in
 * English wording while no table is loaded. Never throws.
 */
QString LanguageText(const QString& messageKey) noexcept;
