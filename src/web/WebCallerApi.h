#pragma once
/**
 * The caller list on the web page: list and search, add, change, delete, and each caller's
 * picture. Every rule (which spelling a typed name finds, the picture's file, the picture
 * going with a deleted caller, the lengths) is the caller book's, the same the window and
 * ringtell-callers follow. Errors of the list are answered with its own message.
 */
#include "web/WebReply.h"

class CallRules;
class CallerBook;
class QHttpServerRequest;

class WebCallerApi
{
public:
    /** Largest picture file sent back as it lies; anything larger is no caller's picture. */
    static constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;

    WebCallerApi(CallerBook& callers, CallRules& rules) : m_callers(callers), m_rules(rules) {}

    /**
     * GET /api/callers: every caller, those matching ?q=TEXT, or those with ?number=; each
     * says whether the block list holds its number.
     */
    WebReply list(const QHttpServerRequest& request);
    /** POST /api/callers {"name", "number"} */
    WebReply add(const QHttpServerRequest& request);
    /** PUT /api/callers/NAME {"number"} */
    WebReply update(const QString& name, const QHttpServerRequest& request);
    /** DELETE /api/callers/NAME, with the caller's picture. */
    WebReply remove(const QString& name);
    /** GET /api/callers/NAME/picture; an empty name (or a caller without one): the default. */
    WebReply picture(const QString& name);
    /** PUT /api/callers/NAME/picture: a bitmap, stored re-encoded. */
    WebReply setPicture(const QString& name, const QHttpServerRequest& request);

    /** Where the page fetches the picture of the stored caller name. */
    static QString PictureUrl(const QString& name);

private:
    CallerBook& m_callers;
    CallRules& m_rules;
};
