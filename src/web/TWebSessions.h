#pragma once
/**
 * The web page's sessions, kept in memory only (a restarted daemon asks for the password
 * again). A session is named by a random id that travels in an HttpOnly, SameSite=Strict
 * cookie, and carries its own random CSRF token, which every state-changing request must
 * repeat in the X-CSRF-Token header: a page of another site can make the browser send the
 * cookie, but cannot read the token.
 */
#include <QByteArray>
#include <QHash>

class TWebSessions
{
public:
    /** A session unused this long is gone. */
    static constexpr qint64 IdleMs = 12LL * 60 * 60 * 1000;
    /** At most this many at once; the least recently used goes first. */
    static constexpr int MaxSessions = 256;

    struct Session
    {
        QByteArray id;
        QByteArray csrf;
        qint64 lastUseMs = 0;
    };

    /** A new session at nowMs. */
    const Session& Create(qint64 nowMs);
    /** The live session named by id (its use noted at nowMs), or nullptr. */
    const Session* Find(const QByteArray& id, qint64 nowMs);
    void Remove(const QByteArray& id);
    int Count() const { return int(m_sessions.size()); }

private:
    QHash<QByteArray, Session> m_sessions;
};
