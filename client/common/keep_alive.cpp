// The keep-alive registry: one thread per process (per client library, each
// carries its own copy), started by the first registration and stopped by
// the last. The thread waits on the clock, so tests can run its 15-s rules
// on a clock of their own.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <vector>

#include "debug_trace.h"
#include "http_communicator.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

struct KeepAliveEntry {
    CHttpBaseCommunicator* client;
    bool busy = false;                  // the thread is calling DoKeepAlive
    bool removed = false;               // unregistered: never called again
    std::atomic<bool> notifying{false}; // DoKeepAlive is past its last use of the client
};

CHttpKeepAlive::Notifying::Notifying(const CHttpKeepAlive* registration)
    : m_entry(registration ? registration->m_entry : nullptr)
{
    if (m_entry)
        m_entry->notifying.store(true);
}

CHttpKeepAlive::Notifying::~Notifying()
{
    if (m_entry)
        m_entry->notifying.store(false);
}

namespace {

struct RegistryState {
    std::mutex lock;
    std::condition_variable idle;
    std::map<CHttpBaseCommunicator*, std::shared_ptr<KeepAliveEntry>> clients; // address order
    pc::Event stop{true, false};
};

struct Registry {
    std::shared_ptr<RegistryState> state;
    pc::Thread thread;
    int instances = 0;
};

std::mutex g_registryLock; // guards g_registry and its instance count only
Registry* g_registry = nullptr;

constexpr uint32_t kSliceMs = 50; // how soon a stop is seen

void KeepAliveThread(std::shared_ptr<RegistryState> st)
{
    for (;;) {
        uint32_t start = pc::GetTickCount();
        while (!st->stop.IsSet()) {
            uint32_t elapsed = pc::GetTickCount() - start;
            if (elapsed >= CHttpKeepAlive::kPeriodMs)
                break;
            pc::ClockSleep(std::min(kSliceMs, CHttpKeepAlive::kPeriodMs - elapsed));
        }
        if (st->stop.IsSet())
            return;

        int64_t limit = pc::Time() - CHttpKeepAlive::kSilenceSeconds;
        std::vector<std::shared_ptr<KeepAliveEntry>> due;
        {
            std::lock_guard<std::mutex> l(st->lock);
            for (auto& [client, entry] : st->clients)
                if (client->m_lastSendTime.load() < limit)
                    due.push_back(entry);
        }
        for (auto& entry : due) {
            {
                std::lock_guard<std::mutex> l(st->lock);
                if (entry->removed || st->stop.IsSet())
                    continue;
                entry->busy = true;
            }
            // A failure marks that client dead (it stays registered; Connect
            // revives it) and the others are still served.
            entry->client->DoKeepAlive();
            {
                std::lock_guard<std::mutex> l(st->lock);
                entry->busy = false;
            }
            st->idle.notify_all();
        }
    }
}

} // namespace

CHttpKeepAlive::CHttpKeepAlive(CHttpBaseCommunicator* client) : m_entry(std::make_shared<KeepAliveEntry>())
{
    m_entry->client = client;
    std::shared_ptr<RegistryState> st;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        if (!g_registry) {
            g_registry = new Registry;
            g_registry->state = std::make_shared<RegistryState>();
            std::shared_ptr<RegistryState> forThread = g_registry->state;
            if (!g_registry->thread.Start([forThread] { KeepAliveThread(forThread); }))
                DebugTrace("CHttpKeepAlive: the keep-alive thread could not start\n");
        }
        ++g_registry->instances;
        st = g_registry->state;
        std::lock_guard<std::mutex> l(st->lock);
        st->clients[client] = m_entry;
    }
}

CHttpKeepAlive::~CHttpKeepAlive()
{
    std::shared_ptr<RegistryState> st;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        st = g_registry->state;
    }
    {
        std::unique_lock<std::mutex> l(st->lock);
        st->clients.erase(m_entry->client);
        m_entry->removed = true;
        // A keep-alive in progress may send to this thread's windows: handle
        // such messages while waiting for it.
        while (m_entry->busy && !m_entry->notifying.load()) {
            l.unlock();
            pc::Msg msg;
            pc::PeekMessage(&msg, nullptr, 0, 0, false);
            l.lock();
            st->idle.wait_for(l, std::chrono::milliseconds(5),
                              [&] { return !m_entry->busy || m_entry->notifying.load(); });
        }
    }
    Registry* last = nullptr;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        if (--g_registry->instances == 0) {
            last = g_registry;
            g_registry = nullptr;
        }
    }
    if (last) {
        last->state->stop.Set();
        if (!last->thread.Join(kStopWaitMs))
            DebugTrace("CHttpKeepAlive: the keep-alive thread did not end within %u ms\n", kStopWaitMs);
        delete last; // a thread still running is left to end on its own state
    }
}
