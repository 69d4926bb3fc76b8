// CPtzKeepAlive: the library's name for a registration with the common
// keep-alive registry (one thread that every 15 s asks each client silent
// for more than 15 s for a keep-alive). The registry's client here is a
// CPTZInterface; a client whose keep-alive failed is not asked again.
#pragma once

#include <atomic>
#include <memory>

#include "http_communicator.h"

class CPTZInterface;

class CPtzKeepAlive {
public:
    explicit CPtzKeepAlive(CPTZInterface* client);
    ~CPtzKeepAlive();
    CPtzKeepAlive(const CPtzKeepAlive&) = delete;
    CPtzKeepAlive& operator=(const CPtzKeepAlive&) = delete;

private:
    // What the registry calls: it forwards to the client when the client's
    // own last-send time is due.
    class Forwarder final : public CHttpBaseCommunicator {
    public:
        explicit Forwarder(CPTZInterface* client) : m_client(client) {}
        int DoKeepAlive() override;

    private:
        CPTZInterface* m_client;
        bool m_failed = false;
    };

    Forwarder m_forwarder;
    std::unique_ptr<CHttpKeepAlive> m_registration;
};
