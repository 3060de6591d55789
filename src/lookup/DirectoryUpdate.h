#pragma once
/**
 * The download of the directory list from the update server: its web service names the
 * FTP account, and the list is fetched from there over the local one.
 *
 * The old list is never lost: the file arrives in a temporary file beside it, must read as
 * a directory list, and only then replaces the old file in one step.
 */
#include "common/DirectoryUpdateResult.h"

#include <QString>

class TIniDBase;
class TINETCom;

/** Where the update server is: the settings UpdateURL, UpdateAccessCode, UpdateFTPHost. */
struct TUpdateServer
{
    /** Host (with scheme and port when needed) of the web service. */
    QString WebAddress;
    QString AccessCode;
    /** FTP host, "host" or "host:port" (port 21 when none is named). */
    QString FtpHost;

    /** Read from the settings store. */
    static TUpdateServer FromSettings();
    /** Web address and FTP host are both set. */
    bool IsConfigured() const;
    /** The web service's address that answers "user:password" for the access code. */
    QString CredentialsAddress() const;
};

/**
 * Fetches the directory list into the file of directories, which is closed meanwhile
 * and opened again at the end whatever happened. The FTP session is ended afterwards.
 */
DirectoryUpdateResult UpdateDirectoryList(TINETCom& inet, TIniDBase& directories,
                                          const TUpdateServer& server);

/**
 * Whether path reads as a directory list: an "Index" section, and every record it
 * indexes has a section of its own and reads without error.
 */
bool ReadsAsDirectoryList(const QString& path);
