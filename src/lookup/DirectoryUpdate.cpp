/*
 * Fetches the directory list from the update server and puts it in place only when the new file
 * reads as a list. The web service gives an FTP account for the access code. The file is
 * downloaded into a temporary file beside the list's file, checked by ReadsAsDirectoryList and
 * renamed over it, while the directory database stays closed.
 */
#include "lookup/DirectoryUpdate.h"

#include "common/Rt_common.h"
#include "lookup/DirectoryPage.h"
#include "lookup/TINETCom.h"
#include "settings/Settings.h"
#include "store/TDirectoryRecord.h"
#include "store/TIniDBase.h"
#include "store/TIniDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace {

// Fetched from the account's start folder; FtpGetFile percent-encodes it as one name.
const QString remoteFile = QStringLiteral("Directories.DB");

/** Removes a file on the way out unless told to keep it. */
class RemoveOnExit
{
public:
    explicit RemoveOnExit(QString path) : m_path(std::move(path)) {}
    ~RemoveOnExit()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    // Called once the rename has given the file the target's name, so nothing is removed.
    void keep() { m_path.clear(); }

private:
    QString m_path;
};

/** Puts the downloaded file in the place of target in one step, with target's permissions. */
bool replaceFile(const QString& downloaded, const QString& target)
{
    // QTemporaryFile makes its file readable by the owner only, so the target's permissions are
    // copied; a first list gets owner read-write and read for everyone else.
    const QFileDevice::Permissions own = QFileInfo::exists(target)
                                             ? QFile::permissions(target)
                                             : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QFile::setPermissions(downloaded, own);
    // Target and download share a folder, so on POSIX rename swaps the file in one step: readers
    // see either the old list or the new one.
    return std::rename(QFile::encodeName(downloaded).constData(),
                       QFile::encodeName(target).constData()) == 0;
}

} // namespace

TUpdateServer TUpdateServer::FromSettings()
{
    return {Settings::text(Setting::UpdateURL).trimmed(), Settings::text(Setting::UpdateAccessCode),
            Settings::text(Setting::UpdateFTPHost).trimmed()};
}

bool TUpdateServer::IsConfigured() const
{
    return !WebAddress.isEmpty() && !FtpHost.isEmpty();
}

QString TUpdateServer::CredentialsAddress() const
{
    QString host = WebAddress;
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    // Letters and digits stay as they are; anything else cannot change the address.
    return host + QStringLiteral("/cgi-bin/getupload.pl?password=") + AddressSafeNumber(AccessCode);
}

bool ReadsAsDirectoryList(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Sections are checked in the file text first. Each indexed record is then read through the
    // schema, and any exception while reading means the file is no list.
    const TIniDocument document = TIniDocument::parse(file.readAll());
    file.close();
    if (!document.hasSection(QStringLiteral("Index")))
        return false;
    try {
        TIniDBase list;
        list.UseSchema<TDirectoryRecord>();
        list.SetFileName(path);
        for (const QString& key : document.keyNames(QStringLiteral("Index"))) {
            // A list cut short indexes records whose sections never arrived.
            if (!document.hasSection(key) || !list.KeyExists(key))
                return false;
            TDirectoryRecord record;
            list.GetRecord(key, record);
        }
        list.GetRecordList();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

DirectoryUpdateResult UpdateDirectoryList(TINETCom& inet, TIniDBase& directories,
                                          const TUpdateServer& server)
{
    if (!server.IsConfigured())
        return DirectoryUpdateResult::NotConfigured;

    // Closed, so that the list is read anew afterwards.
    directories.SetOpen(false);
    bool updated = false;

    bool answered = false;
    const QString answer = inet.HttpGet(server.CredentialsAddress(), &answered);
    if (answered) {
        // "user:password" on the first line of the answer.
        const QString line =
            TextBefore(TextBefore(answer, QStringLiteral("\n")), QStringLiteral("\r"));
        const QString user = TextBefore(line, QStringLiteral(":"));
        const QString password =
            line.contains(QLatin1Char(':')) ? TextAfter(line, QStringLiteral(":")) : QString();
        // Example: FtpHost "h:2121" gives host "h" and port 2121; when QUrl gives no host, FtpHost
        // is used whole with port 21.
        const QUrl ftp(QStringLiteral("ftp://") + server.FtpHost);
        const QString host = ftp.isValid() && !ftp.host().isEmpty() ? ftp.host() : server.FtpHost;
        const QString port = QString::number(ftp.isValid() ? ftp.port(21) : 21);

        if (inet.FtpConnect(host, port, user, password)) {
            const QString target = directories.FileName();
            QTemporaryFile download(QFileInfo(target).absoluteFilePath() +
                                    QStringLiteral(".XXXXXX"));
            if (download.open()) {
                // Closed and no longer auto-removed, so FtpGetFile can write it by name; cleanup
                // removes it unless it is installed.
                download.close();
                download.setAutoRemove(false);
                RemoveOnExit cleanup(download.fileName());
                // Each step runs only after the one before succeeded, so a failed download or a
                // bad file never touches the target.
                if (inet.FtpGetFile(remoteFile, download.fileName()) &&
                    ReadsAsDirectoryList(download.fileName()) &&
                    replaceFile(download.fileName(), target)) {
                    cleanup.keep();
                    updated = true;
                }
            }
        }
        inet.FtpDisconnect();
    }

    try {
        // Reopened in every case; an error is logged, not thrown, so the result still says whether
        // the file changed.
        directories.SetOpen(true);
    } catch (const std::exception& e) {
        WriteLog(LogPriority::Error, QString::fromUtf8(e.what()));
    }
    return updated ? DirectoryUpdateResult::Updated : DirectoryUpdateResult::Failed;
}
