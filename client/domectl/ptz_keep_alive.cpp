#include "ptz_keep_alive.h"

#include "DomeCtl.h"
#include "platform/clock.h"

int CPtzKeepAlive::Forwarder::DoKeepAlive()
{
    // The registry reads this forwarder's last-send time, which stays 0, so
    // it asks on every pass; the client's own time decides.
    if (m_failed)
        return 1;
    if (m_client->m_lastSendTime.load() >= pc::Time() - CHttpKeepAlive::kSilenceSeconds)
        return 0;
    int r = m_client->DoKeepAlive();
    if (r != 0)
        m_failed = true; // removed: never asked again
    return r;
}

CPtzKeepAlive::CPtzKeepAlive(CPTZInterface* client)
    : m_forwarder(client), m_registration(std::make_unique<CHttpKeepAlive>(&m_forwarder))
{}

CPtzKeepAlive::~CPtzKeepAlive()
{
    m_registration.reset();
}
