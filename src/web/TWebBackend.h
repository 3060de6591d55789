#pragma once
/**
 * What the web page needs from the program it is part of. The daemon hands in its
 * controller's state and stores through this, so every rule stays where it is: the
 * caller list is the controller's record store, a picture's file name comes from the
 * controller's rule for plain file names.
 */
#include "history/TCallHistory.h"

#include <QString>

class TIniDBase;

struct TWebStatus
{
    QString line;          // the line's name as the settings hold it
    bool lineOpen = false; // watched now
    bool serving = false;  // call sharing listens
    int sharingPort = 0;
    int sharingClients = 0; // desktop clients connected over call sharing
    qint64 uptimeSeconds = 0;
};

class TWebBackend
{
public:
    virtual ~TWebBackend() = default;
    virtual TWebStatus Status() const = 0;
    /** The caller list; every change goes through its own operations. */
    virtual TIniDBase& CallerDB() = 0;
    /** The picture file of a caller; empty for a name that is no plain file name. */
    virtual QString PictureFile(const QString& name) const = 0;
    /** One page of the call history, read through the controller's own history. */
    virtual TCallPage Calls(const TCallQuery& query) const = 0;
    /** The history's file, so that a reader can tell when it changed. */
    virtual QString CallHistoryFile() const = 0;
};
