#pragma once
/**
 * The search an incoming call makes in the caller list: every name of the key list read
 * in turn, a record whose number is exactly the call's. A record that vanished since the
 * list was read (another program deleted it) is skipped and counted.
 */
#include "store/TCallerRecord.h"

#include <QList>

class TCustomIniDBase;

QList<TCallerRecord> FindCallers(TCustomIniDBase& db, const QString& number,
                                 int* vanished = nullptr);
