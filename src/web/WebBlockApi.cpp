/*
 * Serves the block list's requests with JSON replies. Each handler first turns the number into its
 * entry with CallRules::numberEntry, and an empty entry is refused 400 with the reason it gives.
 * The handler then reads or changes the list through the CallRules passed in. A change that fails
 * is logged and answered 500, and a success returns the entry with its new state.
 */
#include "web/WebBlockApi.h"

#include "common/Rt_common.h"
#include "store/CallRules.h"

#include <QJsonArray>

namespace {

WebReply stateOf(const QString& entry, bool blocked)
{
    return WebReply::json({{QStringLiteral("entry"), entry}, {QStringLiteral("blocked"), blocked}});
}

} // namespace

QJsonValue WebBlockApi::blockedOf(CallRules& rules, const QString& number)
{
    // An empty entry gives null rather than false, so the row offers no Block button.
    if (CallRules::numberEntry(number).isEmpty())
        return QJsonValue::Null;
    return rules.isNumberBlocked(number);
}

WebReply WebBlockApi::list()
{
    return WebReply::json(
        {{QStringLiteral("entries"), QJsonArray::fromStringList(m_rules.blocked().entries())}});
}

WebReply WebBlockApi::state(const QString& number)
{
    QString problem;
    const QString entry = CallRules::numberEntry(number, &problem);
    if (entry.isEmpty())
        return WebReply::error(400, problem);
    return stateOf(entry, m_rules.isNumberBlocked(number));
}

WebReply WebBlockApi::block(const QString& number)
{
    QString error;
    const QString entry = CallRules::numberEntry(number, &error);
    if (entry.isEmpty())
        return WebReply::error(400, error);
    if (!m_rules.blockNumber(number, &error)) {
        WriteLog(LogPriority::Error, QStringLiteral("Web page: ") + error);
        return WebReply::error(500, error);
    }
    return stateOf(entry, true);
}

WebReply WebBlockApi::unblock(const QString& number)
{
    QString error;
    const QString entry = CallRules::numberEntry(number, &error);
    if (entry.isEmpty())
        return WebReply::error(400, error);
    // The entry is checked first so that one not on the list is answered 404 rather than passed to
    // unblockNumber.
    if (!m_rules.isNumberBlocked(number))
        return WebReply::error(404, QStringLiteral("%1 is not listed").arg(entry));
    if (!m_rules.unblockNumber(number, &error)) {
        WriteLog(LogPriority::Error, QStringLiteral("Web page: ") + error);
        return WebReply::error(500, error);
    }
    return stateOf(entry, false);
}
