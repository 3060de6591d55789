#pragma once
/**
 * The daemon's web page as one of its call outputs. The page's server is made only when
 * WebPort asks for the page: Qt HttpServer sets up a TLS configuration as soon as a server
 * exists, which loads Qt's TLS backend and OpenSSL, and a daemon without the page has no
 * use for either.
 */
#include "sharing/CallOutput.h"

#include <memory>

class TWebBackend;
class TWebServer;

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
    std::unique_ptr<TWebServer> m_server;
};
