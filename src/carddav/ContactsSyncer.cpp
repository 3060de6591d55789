/*
 * Runs CardDAV contact syncs on a timer or on demand. begin() locks the data folder with a lock
 * file, creates a ContactSync and runs its fetch() on a worker thread. fetched() is then queued
 * back to this object's thread, where it joins the worker, applies the result, logs it and arms
 * the timer for the next run. After failures the wait shrinks to a backoff, never longer than the
 * interval; stop() aborts and joins any worker.
 */
#include "carddav/ContactsSyncer.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"

ContactsSyncer::ContactsSyncer(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { begin(false); });
}

ContactsSyncer::~ContactsSyncer()
{
    stop();
}

int ContactsSyncer::backoffMs(int failures)
{
    constexpr int minute = 60 * 1000;
    // One failure waits 1 minute and each further failure doubles it: 3 failures wait 4 minutes, 6
    // wait 32, and 7 or more wait 60.
    return failures >= 7 ? 60 * minute : qMin(60 * minute, minute << qMax(0, failures - 1));
}

void ContactsSyncer::start()
{
    if (running())
        return;
    planNext();
    // The first sync soon after the start, the next ones at the interval.
    if (m_timer.isActive() && m_failures == 0)
        m_timer.start(StartDelayMs);
}

void ContactsSyncer::planNext()
{
    m_timer.stop();
    const int minutes = Settings::number(Setting::ContactsInterval);
    if (Settings::text(Setting::ContactsURL).trimmed().isEmpty() || minutes <= 0)
        return;
    const qint64 interval = qint64(minutes) * 60 * 1000;
    // With a 30-minute interval and 3 failures this waits qMin(4 minutes, 30 minutes), so 4
    // minutes.
    const qint64 wait = m_failures > 0 ? qMin<qint64>(backoffMs(m_failures), interval) : interval;
    m_timer.start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())));
}

bool ContactsSyncer::syncNow()
{
    if (running() || Settings::text(Setting::ContactsURL).trimmed().isEmpty())
        return false;
    begin(true);
    return true;
}

void ContactsSyncer::stop()
{
    m_timer.stop();
    m_abort = true;
    if (m_worker.joinable())
        m_worker.join();
    m_sync.reset();
    m_lock.reset();
    // The flag is cleared only after the join, so the next sync does not start already aborted.
    m_abort = false;
}

void ContactsSyncer::begin(bool manual)
{
    if (running())
        return;
    const ContactSyncSettings settings = ContactSyncSettings::fromSettings();
    if (!settings.isSet())
        return;
    const QString folder = m_folder.isEmpty() ? AppFolder() : m_folder;
    m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("ContactsSync.lock"));
    // A stale lock time of 0 means an old lock is never taken over because of its age.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset(); // another program syncs this folder now
        planNext();
        return;
    }
    m_manual = manual;
    m_sync = std::make_unique<ContactSync>(folder, m_pictures);
    // Asked here, on the list's thread; the worker only receives the answer.
    const bool room = m_sync->listHasRoom();
    m_worker = std::thread([this, settings, room] {
        m_fetchOk = m_sync->fetch(settings, &m_abort, room);
        QMetaObject::invokeMethod(
            this, [this] { fetched(); }, Qt::QueuedConnection);
    });
}

void ContactsSyncer::fetched()
{
    if (m_worker.joinable())
        m_worker.join();
    // stop() may have dropped the sync before this queued call arrived.
    if (!m_sync)
        return;
    if (m_fetchOk)
        m_sync->apply();
    const ContactSyncResult result = m_sync->result();
    m_sync.reset();
    m_lock.reset();
    if (!result.ok()) {
        ++m_failures;
        // A failure is logged only when its kind differs from the last one, so a repeating failure
        // is logged once.
        if (result.failure != m_lastFailure)
            WriteLog(LogPriority::Warning,
                     LanguageText(QStringLiteral("msgSyncFailed")) + result.error);
        m_lastFailure = result.failure;
    } else {
        if (m_lastFailure != SyncFailure::None || result.added + result.updated + result.removed)
            WriteLog(LogPriority::Info, result.shortText());
        m_failures = 0;
        m_lastFailure = SyncFailure::None;
    }
    planNext();
    Q_EMIT finished(result, m_manual);
}
