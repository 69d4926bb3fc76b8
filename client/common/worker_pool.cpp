/*
 * Runs posted function and argument pairs on background threads, with one queue per thread in the
 * keyed pool and one queue for all threads in the general pool. Post appends a job under the
 * queue's lock and wakes a thread, which takes the oldest job and runs it with that lock released.
 * Stop detaches the state from the pool object under the pool lock, then clears the queues and
 * waits for the threads outside it. The threads share ownership of the state they use, so one that
 * outlasts the wait can still finish its loop.
 */
#include "worker_pool.h"

#include "debug_trace.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleWait = 10ms;   // a keyed queue looks again at least this often
constexpr auto kStopWait = 1000ms; // per thread, in Stop

// Jobs are copied by value and the pools never free the argument: a job dropped by Stop, ClearAll,
// RemoveJobs or ClearJobs just loses its pointer. The value is matched only by RemoveJobs; the
// general pool stores 0.
struct Job {
    WorkerFunction function;
    void* argument;
    int value;
};

int DefaultWorkerCount()
{
    // hardware_concurrency may return 0 when the count is unknown, which is taken as one processor
    // and gives 2 workers; 8 processors give 16.
    unsigned processors = std::thread::hardware_concurrency();
    return 2 * int(processors ? processors : 1);
}

void RunJob(const Job& job)
{
    // An exception leaving a thread's function would end the whole process through std::terminate,
    // so a failing job is only traced and the worker goes on.
    try {
        job.function(job.argument);
    } catch (const std::exception& e) {
        DebugTrace("worker job failed: %s\n", e.what());
    } catch (...) {
        DebugTrace("worker job failed\n");
    }
}

// Waits up to kStopWait for the thread to end, then joins it; a thread that is
// still inside a job (or is the caller itself) is left to end on its own.
template <typename Ended>
void FinishThread(std::thread& thread, std::mutex& lock, std::condition_variable& endedSignal, Ended ended)
{
    if (!thread.joinable())
        return;
    // A job that stops its own pool arrives here on the worker's own thread, which cannot join
    // itself.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    bool done;
    {
        std::unique_lock<std::mutex> lk(lock);
        // The flag is tested under the lock before the first wait, so a thread that ended earlier
        // is noticed without waiting for a signal.
        done = endedSignal.wait_for(lk, kStopWait, ended);
    }
    if (done) {
        thread.join();
    } else {
        DebugTrace("worker thread still busy after %d ms; it ends after its job\n",
                   int(std::chrono::milliseconds(kStopWait).count()));
        // Destroying a std::thread that is still joinable calls std::terminate, so it has to be
        // detached before the caller drops it.
        thread.detach();
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Keyed pool

struct CKeyedWorkerPool::Queue {
    // Guards running, ended and jobs.
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable endedSignal;
    bool running = true;
    bool ended = false;
    std::deque<Job> jobs;
    std::thread thread; // touched only by Start and Stop
};

namespace {

// The thread holds its queue record, so a record outlives a thread that Stop
// had to leave running.
void KeyedQueueThread(std::shared_ptr<CKeyedWorkerPool::Queue> q)
{
    std::unique_lock<std::mutex> lk(q->lock);
    while (q->running) {
        if (q->jobs.empty()) {
            // The wait gives up the lock while sleeping. A timeout or spurious wake just goes
            // round the loop, which tests running and jobs again.
            q->wake.wait_for(lk, kIdleWait);
            continue;
        }
        Job job = q->jobs.front();
        q->jobs.pop_front();
        // With the lock released, others can post to or clear this queue during a long job, and
        // the job itself may post to it.
        lk.unlock();
        RunJob(job);
        lk.lock();
    }
    q->ended = true;
    q->endedSignal.notify_all();
}

void StopQueues(std::vector<std::shared_ptr<CKeyedWorkerPool::Queue>>& queues)
{
    // Queues are stopped in turn, so the waits add up: four threads stuck in jobs take about 4
    // seconds. Queues further on keep working until their turn.
    for (auto& q : queues) {
        {
            std::lock_guard<std::mutex> lk(q->lock);
            q->jobs.clear();
            q->running = false;
        }
        q->wake.notify_all();
        FinishThread(q->thread, q->lock, q->endedSignal, [&q] { return q->ended; });
    }
    queues.clear();
}

} // namespace

CKeyedWorkerPool::CKeyedWorkerPool(int jobLimit) : m_jobLimit(jobLimit)
{}

CKeyedWorkerPool::~CKeyedWorkerPool()
{
    Stop();
}

int CKeyedWorkerPool::Start(int n)
{
    // Held exclusively through the whole start, so two concurrent calls cannot both create threads
    // and Post sees either no queue or the full table.
    std::unique_lock<std::shared_mutex> lk(m_lock);
    if (!m_queues.empty())
        return 1;
    if (n <= 0)
        n = DefaultWorkerCount();
    std::vector<std::shared_ptr<Queue>> queues;
    try {
        for (int i = 0; i < n; ++i) {
            auto q = std::make_shared<Queue>();
            // The lambda copies the pointer, giving the thread its own share in the record.
            q->thread = std::thread([q] { KeyedQueueThread(q); });
            queues.push_back(std::move(q));
        }
    } catch (const std::exception& e) {
        DebugTrace("keyed pool start failed: %s\n", e.what());
        // Ends the threads already created; m_queues is still empty, so the pool stays stopped and
        // Start may be tried again.
        StopQueues(queues);
        return 0;
    }
    m_queues = std::move(queues);
    return 1;
}

void CKeyedWorkerPool::Stop()
{
    std::vector<std::shared_ptr<Queue>> queues;
    {
        // The exclusive lock waits for any Post in progress, and later ones find an empty table.
        // The slow wait follows after it is released, so callers are not held up.
        std::unique_lock<std::shared_mutex> lk(m_lock);
        queues.swap(m_queues);
    }
    StopQueues(queues);
}

int CKeyedWorkerPool::Post(WorkerFunction function, void* argument, int key, int value)
{
    if (!function)
        return 0;
    std::shared_lock<std::shared_mutex> lk(m_lock);
    if (m_queues.empty())
        return 0;
    // The cast keeps a negative key in range: key -1 with 4 queues is 4294967295 mod 4, queue 3.
    Queue& q = *m_queues[unsigned(key) % m_queues.size()];
    {
        std::lock_guard<std::mutex> qlk(q.lock);
        // Tested before adding, so with a limit of 2 the sizes 0, 1 and 2 pass and the queue can
        // reach 3. The job being run is no longer counted.
        if ((long long)q.jobs.size() > m_jobLimit)
            return 0;
        q.jobs.push_back({function, argument, value});
    }
    q.wake.notify_one();
    return 1;
}

void CKeyedWorkerPool::ClearAll()
{
    std::shared_lock<std::shared_mutex> lk(m_lock);
    for (auto& q : m_queues) {
        std::lock_guard<std::mutex> qlk(q->lock);
        q->jobs.clear();
    }
}

// Affects waiting jobs only; one already taken by the thread runs to its end. Within the key's
// queue the match is on value alone.
void CKeyedWorkerPool::RemoveJobs(int key, int value)
{
    std::shared_lock<std::shared_mutex> lk(m_lock);
    if (m_queues.empty())
        return;
    Queue& q = *m_queues[unsigned(key) % m_queues.size()];
    std::lock_guard<std::mutex> qlk(q.lock);
    std::erase_if(q.jobs, [value](const Job& job) { return job.value == value; });
}

int CKeyedWorkerPool::IsStarted() const
{
    std::shared_lock<std::shared_mutex> lk(m_lock);
    return !m_queues.empty();
}

int CKeyedWorkerPool::GetWorkerCount() const
{
    std::shared_lock<std::shared_mutex> lk(m_lock);
    return int(m_queues.size());
}

// ---------------------------------------------------------------------------
// General pool

struct CWorkerPool::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable endedSignal;
    bool running = true;
    // One flag per worker, written under lock because the bits of a vector<bool> share storage.
    std::vector<bool> ended;
    std::deque<Job> jobs;
};

namespace {

void GeneralWorkerThread(std::shared_ptr<CWorkerPool::Shared> s, size_t index)
{
    std::unique_lock<std::mutex> lk(s->lock);
    while (s->running) {
        if (s->jobs.empty()) {
            // No timeout is needed: Post adds the job under the same lock before it notifies, so a
            // wake cannot slip in between the test and the wait.
            s->wake.wait(lk);
            continue;
        }
        Job job = s->jobs.front();
        s->jobs.pop_front();
        lk.unlock();
        RunJob(job);
        lk.lock();
    }
    s->ended[index] = true;
    s->endedSignal.notify_all();
}

void StopWorkers(const std::shared_ptr<CWorkerPool::Shared>& s, std::vector<std::thread>& threads)
{
    {
        std::lock_guard<std::mutex> lk(s->lock);
        s->jobs.clear();
        s->running = false;
    }
    s->wake.notify_all();
    for (size_t i = 0; i < threads.size(); ++i)
        FinishThread(threads[i], s->lock, s->endedSignal, [&s, i] { return bool(s->ended[i]); });
    threads.clear();
}

} // namespace

CWorkerPool::CWorkerPool() = default;

CWorkerPool::~CWorkerPool()
{
    Stop();
}

int CWorkerPool::Start(int n)
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_shared)
        return 1;
    if (n <= 0)
        n = DefaultWorkerCount();
    auto shared = std::make_shared<Shared>();
    // Sized before any thread starts, since each worker writes its own element by index.
    shared->ended.assign(size_t(n), false);
    std::vector<std::thread> threads;
    try {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([shared, i] { GeneralWorkerThread(shared, size_t(i)); });
    } catch (const std::exception& e) {
        DebugTrace("worker pool start failed: %s\n", e.what());
        StopWorkers(shared, threads);
        return 0;
    }
    m_shared = std::move(shared);
    m_threads = std::move(threads);
    return 1;
}

void CWorkerPool::Stop()
{
    std::shared_ptr<Shared> shared;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Swapping first leaves m_lock free during the wait, so a running job that calls Post or
        // IsStarted is not blocked by Stop.
        shared.swap(m_shared);
        threads.swap(m_threads);
    }
    if (shared)
        StopWorkers(shared, threads);
}

int CWorkerPool::Post(WorkerFunction function, void* argument)
{
    if (!function)
        return 0;
    std::shared_ptr<Shared> s;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // The copied pointer keeps the record alive after m_lock is released, even if Stop runs
        // meanwhile.
        s = m_shared;
    }
    if (!s)
        return 0;
    {
        std::lock_guard<std::mutex> lk(s->lock);
        // Stop may have come between copying the pointer and taking this lock; a job added now
        // would never run.
        if (!s->running)
            return 0;
        s->jobs.push_back({function, argument, 0});
    }
    s->wake.notify_one();
    return 1;
}

void CWorkerPool::ClearJobs()
{
    std::shared_ptr<Shared> s;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        s = m_shared;
    }
    if (!s)
        return;
    std::lock_guard<std::mutex> lk(s->lock);
    s->jobs.clear();
}

int CWorkerPool::IsStarted() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_shared != nullptr;
}

int CWorkerPool::GetWorkerCount() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    return int(m_threads.size());
}
