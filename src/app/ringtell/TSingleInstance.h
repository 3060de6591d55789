#pragma once
/**
 * One desktop program per user: a lock file in the user's runtime folder, held for the
 * whole run, and a local server named per user. A lock left behind by a program that died
 * is taken over; where no lock file can be made at all, a listening server tells that
 * another instance runs.
 */
#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <memory>

class TSingleInstance
{
public:
    TSingleInstance();
    ~TSingleInstance();

    /** True when this process is now the one instance; false when another one runs. */
    bool acquire();

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
