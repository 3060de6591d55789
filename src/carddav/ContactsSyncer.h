#pragma once
#include "carddav/ContactSync.h"

#include <QLockFile>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

class TPictureSink;

/**
 * The periodic contacts sync of the daemon and the desktop program: every ContactsInterval
 * minutes (0: only when asked) it runs a ContactSync, the network part on a worker thread
 * of its own so that calls are never kept waiting, the one batch of the caller list on the
 * thread of the list's other users.
 *
 * A failure is logged once for each kind (the server down, the password refused, the
 * certificate, the server's answers, the list), not at every try; the next try comes after
 * a back-off that doubles from a minute up to an hour, never past the interval. Two
 * programs on one data folder take turns through a lock file there.
 */
class ContactsSyncer : public QObject
{
    Q_OBJECT
public:
    /** How long after start() the first sync runs. */
    static constexpr int StartDelayMs = 2000;

    explicit ContactsSyncer(QObject* parent = nullptr);
    ~ContactsSyncer() override;

    void setFolder(const QString& folder) { m_folder = folder; }
    /** Where contact pictures are made; none in the daemon (no Qt Gui). */
    void setPictures(TPictureSink* pictures) { m_pictures = pictures; }

    /**
     * Reads the settings and plans the first periodic sync, soon (none while no address is
     * set or the interval is 0).
     */
    void start();
    /** A sync now; false when none can start (no address set, or one is running). */
    bool syncNow();
    bool running() const { return m_sync != nullptr; }
    /** Stops a sync that runs; what it fetched is not written. */
    void stop();

    /** The wait before the next try after failures failures in a row. */
    static int backoffMs(int failures);

Q_SIGNALS:
    /** A sync ended; manual when syncNow() started it. */
    void finished(const ContactSyncResult& result, bool manual);

private:
    void begin(bool manual);
    void fetched();
    void planNext();

    QString m_folder;
    TPictureSink* m_pictures = nullptr;
    QTimer m_timer;
    std::unique_ptr<ContactSync> m_sync;
    std::unique_ptr<QLockFile> m_lock;
    std::thread m_worker;
    std::atomic<bool> m_abort{false};
    bool m_fetchOk = false;
    bool m_manual = false;
    int m_failures = 0;
    SyncFailure m_lastFailure = SyncFailure::None;
};
