#pragma once
/**
 * What the web page needs from the program it is part of. The daemon hands in its
 * controller's state and stores through this, so every rule stays where it is: the
 * caller list is the controller's caller book, with the rules the window follows.
 */
#include "history/TCallHistory.h"

#include <QString>

class CallRules;
class CallerBook;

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
    /** The caller list and its rules (lookup, spelling, pictures, limits). */
    virtual CallerBook& Callers() = 0;
    /** The block and allow lists the controller holds every call against. */
    virtual CallRules& Rules() = 0;
    /**
     * One page of the call history, read through the controller's own history. Called off
     * the event loop (a large history takes a while): it may only read the file.
     */
    virtual TCallPage Calls(const TCallQuery& query) const = 0;
    /** The history's file, so that a reader can tell when it changed. */
    virtual QString CallHistoryFile() const = 0;
};
