#include "TSingleInstance.h"

#include "common/Rt_common.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {

/** The server's name is a path in the user's own folder, so every user has one. */
QString serverName(const QString& folder)
{
    return folder + QStringLiteral("/ringtell-%1.socket").arg(getuid());
}

} // namespace

TSingleInstance::TSingleInstance()
{
    m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (m_folder.isEmpty())
        m_folder = QDir::tempPath();
}

TSingleInstance::~TSingleInstance()
{
    m_server.close();
    if (m_lock)
        m_lock->unlock();
}

bool TSingleInstance::acquire()
{
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/ringtell.lock"));
    // Age alone never makes the lock stale: a lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return false;
        // No lock file can be made here: ask the other instance's server instead.
        QLocalSocket probe;
        probe.connectToServer(serverName(m_folder));
        if (probe.waitForConnected(1000))
            return false;
        WriteLog(LogPriority::Error,
                 QStringLiteral("The single-instance lock cannot be created in ") + m_folder);
        m_lock.reset();
    }
    // Holding the lock, any server file left under the name belongs to a dead instance.
    const QString name = serverName(m_folder);
    QLocalServer::removeServer(name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(name))
        WriteLog(LogPriority::Error,
                 QStringLiteral("The instance server cannot listen: ") + m_server.errorString());
    return true;
}
