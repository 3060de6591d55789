#pragma once
/**
 * The facts of one call as the call actions hand them on, and the placeholders that put
 * them into an action's settings. Caller text is outside input: whatever it holds, it is
 * made safe for the place it goes to, never trusted to be plain.
 *
 *     const CallFacts facts = CallFacts::of(call, QStringLiteral("incoming"));
 *     ActionTemplate::expand(QStringLiteral("{\"text\": \"{name}\"}"), facts,
 *                            ActionTemplate::Context::Json);
 *
 * A placeholder is a known name in braces ({number}, {name}, ...); any other text, braces
 * included, stays as written. What a placeholder inserts depends on where it stands:
 *
 * - Argument, Text: the text itself (a program gets it as one whole argument, no shell);
 * - Url, Form: percent-encoded, every character but letters, digits and "-._~";
 * - Json: escaped for the inside of a JSON string ("\"", "\\", "\n", "\u0001", ...); the
 *   template's author writes the quotes around it;
 * - Header: control characters (CR and LF among them) left out, so that no header and no
 *   request can be added.
 *
 * Text that is not valid Unicode (a lone surrogate) reads as U+FFFD, and NUL is left out
 * everywhere: neither an environment variable nor an argument can carry it.
 */
#include "common/TCall.h"

#include <QList>
#include <QPair>
#include <QString>

/** One call at one of its events, as the actions see it. */
struct CallFacts
{
    QString event;    // incoming, missed, answered or blocked
    QString number;   // as shown: 555-123-4567, BLOCKED when withheld, empty when none
    QString digits;   // as the line reported it; empty when none or withheld
    QString name;     // the stored caller's name, else the line's or directory's; may be empty
    QString line;     // the line's short label, else the line itself
    QString time;     // ISO 8601 with the UTC offset
    QString duration; // seconds talked; empty when the line does not tell
    QString known;    // 1 when the caller list holds the number, else 0

    static CallFacts of(const TCall& call, const QString& event);

    /** Every placeholder name and its value, in the order the manual lists them. */
    QList<QPair<QString, QString>> placeholders() const;
    /** The environment variables a program gets (RINGTELL_NUMBER, ...), values made valid. */
    QList<QPair<QString, QString>> environment() const;
};

namespace ActionTemplate {

enum class Context
{
    Argument,
    Text,
    Url,
    Form,
    Json,
    Header,
};

/** templ with every placeholder replaced by its value, made safe for context. */
QString expand(const QString& templ, const CallFacts& facts, Context context);

/** text as valid Unicode: lone surrogates become U+FFFD, NUL characters are left out. */
QString validText(const QString& text);
/** text escaped for the inside of a JSON string. */
QString jsonEscaped(const QString& text);
/** text without control characters (C0, DEL, C1). */
QString withoutControls(const QString& text);

} // namespace ActionTemplate
