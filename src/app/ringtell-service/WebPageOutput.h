#pragma once
/**
 * The daemon's web page as one of its call outputs. The page is the module ringtell-web,
 * opened and made only when WebPort asks for the page: a daemon without it never loads Qt
 * HttpServer and WebSockets, nor the TLS backend and OpenSSL that Qt HttpServer sets up as
 * soon as a server exists. A module that cannot be loaded is told like any other reason
 * the page cannot open (the log, stderr, the status), and the daemon runs on without it.
 */
#include "sharing/CallOutput.h"

#include <memory>

class TWebBackend;

class WebPageOutput : public CallOutput
{
public:
    explicit WebPageOutput(TWebBackend& backend);
    ~WebPageOutput() override;

    QString start(TAppSettings& settings) override;
    void sendCall(const TCall& call) override;
    void sendCallChanged(const TCall& call) override;
    void sendCallEnded(const TCall& call) override;
    QString status() const override;

private:
    TWebBackend& m_backend;
    std::unique_ptr<CallOutput> m_server;
    /** Why the module could not be loaded; empty when it was, or was not needed. */
    QString m_unavailable;
};
