#pragma once
/**
 * The block list on the web page: the Block and Unblock buttons of the history and of the
 * caller list. A number is taken as the page shows it ("BLOCKED" for a withheld caller)
 * and turned into its entry by the block list's own rules, the ones ringtell-callers and
 * the desktop program follow; a text that is no number is refused with the reason.
 */
#include "web/WebReply.h"

#include <QJsonValue>

class CallRules;

class WebBlockApi
{
public:
    explicit WebBlockApi(CallRules& rules) : m_rules(rules) {}

    /** GET /api/blocked: the block list's entries as written. */
    WebReply list();
    /** GET /api/blocked/NUMBER: {"entry", "blocked"}, whether the number's entry is listed. */
    WebReply state(const QString& number);
    /** PUT /api/blocked/NUMBER: the number's entry goes on the list. */
    WebReply block(const QString& number);
    /** DELETE /api/blocked/NUMBER: the number's entry comes off the list (404 when not there). */
    WebReply unblock(const QString& number);

    /**
     * What a row of the history or the caller list says of its number: whether the list
     * holds its entry, or null when the number is none the list can take (no Block button).
     */
    static QJsonValue blockedOf(CallRules& rules, const QString& number);

private:
    CallRules& m_rules;
};
