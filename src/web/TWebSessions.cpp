#include "web/TWebSessions.h"

#include "web/RandomBytes.h"

namespace {

QByteArray token()
{
    return RandomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

/** Compares without an early exit, so the time taken tells nothing of the text. */
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

} // namespace

const TWebSessions::Session& TWebSessions::Create(qint64 nowMs)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (nowMs - it->lastUseMs > IdleMs)
            it = m_sessions.erase(it);
        else
            ++it;
    }
    if (m_sessions.size() >= MaxSessions) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->lastUseMs < oldest->lastUseMs)
                oldest = it;
        m_sessions.erase(oldest);
    }
    Session session{token(), token(), nowMs};
    return *m_sessions.insert(session.id, session);
}

const TWebSessions::Session* TWebSessions::Find(const QByteArray& id, qint64 nowMs)
{
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    // The hash lookup already matched the id; the comparison below keeps the check
    // explicit should the container ever match loosely.
    if (!sameBytes(it->id, id) || nowMs - it->lastUseMs > IdleMs) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->lastUseMs = nowMs;
    return &*it;
}

void TWebSessions::Remove(const QByteArray& id)
{
    m_sessions.remove(id);
}
