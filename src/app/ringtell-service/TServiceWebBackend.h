/*
 * Adapts the daemon's TRingtellForm to the TWebBackend interface that the web page reads.
 */
#pragma once
/** The daemon's controller as the web page sees it. */
#include "web/TWebBackend.h"

#include <QElapsedTimer>

class TRingtellForm;

class TServiceWebBackend : public TWebBackend
{
public:
    explicit TServiceWebBackend(TRingtellForm& form);
    TWebStatus Status() const override;
    CallerBook& Callers() override;
    CallRules& Rules() override;
    TCallPage Calls(const TCallQuery& query) const override;
    QString CallHistoryFile() const override;

private:
    /* Held by reference, so the form must outlive this backend. */
    TRingtellForm& m_form;
    QElapsedTimer m_running;
};
