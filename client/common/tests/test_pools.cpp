/*
 * Tests two thread pools: one that picks a queue from a key and keeps order within it, and one
 * whose workers take jobs without a key. Jobs are plain functions with a void pointer, so each
 * test owns the job data and has to keep it alive until the job has run or been dropped. Tests
 * steer the workers by blocking them on gates, queue work behind the blocked job, then release it
 * and compare what was recorded. Data that a worker may still touch after Stop has returned is
 * static instead of local. Post returns 1 when a job is accepted and 0 when it is refused.
 */
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits are bounded only to turn a hang into a failure; no test depends on
// how fast anything runs.
constexpr auto kHang = 30s;

// A latch that opens once and stays open, so Wait returns at once if Open came first. Wait gives
// false only when the time limit passes.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_open = true;
        // Notifying with the lock held keeps a waiter from returning, and perhaps destroying the
        // gate, before notify_all has finished with the condition variable.
        m_signal.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_signal.wait_for(lk, kHang, [this] { return m_open; });
    }
private:
    std::mutex m_lock;
    std::condition_variable m_signal;
    bool m_open = false;
};

// Records job ids in the order they ran.
class Recorder {
public:
    void Add(int id)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_ids.push_back(id);
        m_signal.notify_all();
    }
    // Waits for at least n ids, so a test that expects an exact list must still compare Ids
    // afterwards.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_signal.wait_for(lk, kHang, [&] { return m_ids.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can compare it while workers go on adding.
    std::vector<int> Ids()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_ids;
    }
private:
    std::mutex m_lock;
    std::condition_variable m_signal;
    std::vector<int> m_ids;
};

// The pool receives only a pointer to this, so the object must neither move nor be destroyed while
// its job is queued.
struct RecordJob {
    Recorder* recorder;
    int id;
};

void RunRecord(void* p)
{
    auto* j = static_cast<RecordJob*>(p);
    j->recorder->Add(j->id);
}

// A job that says it started and then waits for its gate.
struct BlockJob {
    // The test waits for started to know that the worker has taken the job off its queue and is
    // occupied; only then are queue lengths predictable.
    Gate started;
    Gate release;
    Gate finished;
};

void RunBlock(void* p)
{
    auto* j = static_cast<BlockJob*>(p);
    j->started.Open();
    // The result is ignored: if no one opens the gate the job ends after the time limit, so a
    // failed test does not hold the worker forever.
    j->release.Wait();
    j->finished.Open();
}

TEST(KeyedWorkerPool, PostBeforeStartAndAfterStop)
{
    CKeyedWorkerPool pool(4096);
    Recorder r;
    RecordJob job{&r, 1};
    EXPECT_EQ(pool.IsStarted(), 0);
    EXPECT_EQ(pool.Post(RunRecord, &job, 0, 0), 0);
    EXPECT_EQ(pool.Start(2), 1);
    // Returns 1 because the pool is running, yet the count of 2 stays; a new size takes effect
    // only after Stop.
    EXPECT_EQ(pool.Start(5), 1); // already started: unchanged
    EXPECT_EQ(pool.GetWorkerCount(), 2);
    EXPECT_EQ(pool.Post(nullptr, &job, 0, 0), 0);
    pool.Stop();
    EXPECT_EQ(pool.IsStarted(), 0);
    EXPECT_EQ(pool.Post(RunRecord, &job, 0, 0), 0);
    EXPECT_EQ(pool.Start(0), 1);
    // Start(0) chooses two workers per hardware thread. hardware_concurrency may return 0 when the
    // number is unknown, hence the minimum of one.
    EXPECT_EQ(pool.GetWorkerCount(), 2 * int(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(KeyedWorkerPool, OneWorkerRunsEveryKeyInPostOrder)
{
    CKeyedWorkerPool pool(4096);
    pool.Start(1);
    Recorder r;
    std::vector<RecordJob> jobs;
    // The vector is filled completely before the first Post, because growing it later would move
    // jobs the pool already points to.
    for (int i = 0; i < 500; ++i)
        jobs.push_back({&r, i});
    // The keys run from -3000 upwards and are all different; with a single worker each of them
    // maps to the same queue, so the overall post order must hold.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(pool.Post(RunRecord, &jobs[i], i * 7919 - 3000, 0), 1);
    ASSERT_TRUE(r.WaitFor(500));
    std::vector<int> want(500);
    for (int i = 0; i < 500; ++i)
        want[i] = i;
    EXPECT_EQ(r.Ids(), want);
}

// Keys 1, 4, 7 and -3 (as unsigned: 2^32 - 3, which is 1 mod 3) share queue
// 1 of 3 and keep their common post order; a job blocked on queue 0 does not
// hold them up.
TEST(KeyedWorkerPool, KeysDifferingByWorkerCountShareAQueue)
{
    CKeyedWorkerPool pool(4096);
    pool.Start(3);
    BlockJob block;
    // Key 0 goes to queue 0, which none of the four keys used below maps to.
    ASSERT_EQ(pool.Post(RunBlock, &block, 0, 0), 1);
    ASSERT_TRUE(block.started.Wait());
    Recorder r;
    const int keys[] = {1, 4, 7, -3};
    std::vector<RecordJob> jobs;
    for (int i = 0; i < 400; ++i)
        jobs.push_back({&r, i});
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(pool.Post(RunRecord, &jobs[i], keys[i % 4], 0), 1);
    ASSERT_TRUE(r.WaitFor(400)); // ran while queue 0 is still blocked
    std::vector<int> want(400);
    for (int i = 0; i < 400; ++i)
        want[i] = i;
    EXPECT_EQ(r.Ids(), want);
    block.release.Open();
    // Locals are destroyed in reverse order, so block goes before the pool. Without this wait the
    // worker could still be using the gates when they disappear.
    ASSERT_TRUE(block.finished.Wait());
}

// Post refuses once the queue already holds more than the limit, so limit + 1 jobs fit. With a
// limit of 3, the second blocking job and three records make 4 and the next is refused. When the
// worker takes the second blocking job, 3 remain, one more post fits, and the following one is
// refused again.
TEST(KeyedWorkerPool, JobLimit)
{
    const int limit = 3;
    CKeyedWorkerPool pool(limit);
    pool.Start(1);
    BlockJob first, second;
    Recorder r;
    // One record object can be queued several times because running it only reads it.
    RecordJob rec{&r, 0};
    ASSERT_EQ(pool.Post(RunBlock, &first, 9, 0), 1);
    ASSERT_TRUE(first.started.Wait()); // the queue is empty again
    ASSERT_EQ(pool.Post(RunBlock, &second, 9, 0), 1);
    for (int i = 0; i < limit; ++i)
        ASSERT_EQ(pool.Post(RunRecord, &rec, 9, 0), 1);
    // limit + 1 jobs queued: the next post is refused
    EXPECT_EQ(pool.Post(RunRecord, &rec, 9, 0), 0);
    first.release.Open();
    ASSERT_TRUE(second.started.Wait()); // the thread took one
    EXPECT_EQ(pool.Post(RunRecord, &rec, 9, 0), 1);
    EXPECT_EQ(pool.Post(RunRecord, &rec, 9, 0), 0);
    second.release.Open();
    // Three records plus the one accepted later make limit + 1. Waiting for all of them also keeps
    // the locals alive until the worker has finished with them.
    ASSERT_TRUE(r.WaitFor(limit + 1));
}

TEST(KeyedWorkerPool, RemoveJobsAndClearAll)
{
    CKeyedWorkerPool pool(4096);
    pool.Start(2);
    BlockJob block0, block1;
    pool.Post(RunBlock, &block0, 0, 0);
    pool.Post(RunBlock, &block1, 1, 0);
    ASSERT_TRUE(block0.started.Wait());
    ASSERT_TRUE(block1.started.Wait());
    Recorder r;
    std::vector<RecordJob> jobs;
    for (int i = 0; i < 8; ++i)
        jobs.push_back({&r, i});
    // queue 0: values 1, 2, 1, 3; queue 1: values 1, 1
    const int values[] = {1, 2, 1, 3};
    // With two workers the even keys 0, 2, 4 and 6 all land in queue 0, while keys 1 and 3 below
    // land in queue 1.
    for (int i = 0; i < 4; ++i)
        pool.Post(RunRecord, &jobs[i], 2 * i, values[i]);
    pool.Post(RunRecord, &jobs[4], 1, 1);
    pool.Post(RunRecord, &jobs[5], 3, 1);
    // The key only selects the queue; the value decides what goes. Key 4 therefore also removes
    // job 0, posted with key 0, because both it and job 2 carry value 1, leaving jobs 1 and 3.
    pool.RemoveJobs(4, 1); // queue 0 only
    block0.release.Open();
    ASSERT_TRUE(block0.finished.Wait());
    ASSERT_TRUE(r.WaitFor(2));
    EXPECT_EQ(r.Ids(), (std::vector<int>{1, 3}));
    pool.ClearAll(); // queue 1's two jobs go
    // Posted behind the place of the cleared jobs in queue 1. Had job 4 or 5 survived, it would
    // run first and appear in the list before 6.
    pool.Post(RunRecord, &jobs[6], 1, 0);
    block1.release.Open();
    ASSERT_TRUE(r.WaitFor(3));
    EXPECT_EQ(r.Ids(), (std::vector<int>{1, 3, 6}));
}

void Throw(void*)
{
    throw std::runtime_error("job failed");
}

// An exception leaving a thread function ends the whole process, so the worker has to catch it.
// With one worker, the second job can run only if that same queue goes on.
TEST(KeyedWorkerPool, ThrowingJobLeavesTheQueueRunning)
{
    CKeyedWorkerPool pool(16);
    pool.Start(1);
    Recorder r;
    RecordJob job{&r, 5};
    pool.Post(Throw, nullptr, 0, 0);
    pool.Post(RunRecord, &job, 0, 0);
    ASSERT_TRUE(r.WaitFor(1));
}

// Static: a thread that Stop leaves running still uses it after the test.
BlockJob g_busyAtStop;
Recorder g_droppedAtStop;

// Stop drops the queued jobs without running them and never cuts off the job
// that is running: its thread is left to finish it.
TEST(KeyedWorkerPool, StopDropsQueuedJobsAndLetsTheRunningOneFinish)
{
    // Held by pointer so that the pool can be destroyed in the middle of the test, while its job
    // is still blocked.
    auto pool = std::make_unique<CKeyedWorkerPool>(4096);
    pool->Start(1);
    ASSERT_EQ(pool->Post(RunBlock, &g_busyAtStop, 0, 0), 1);
    ASSERT_TRUE(g_busyAtStop.started.Wait());
    static RecordJob jobs[5];
    for (int i = 0; i < 5; ++i) {
        jobs[i] = {&g_droppedAtStop, i};
        ASSERT_EQ(pool->Post(RunRecord, &jobs[i], 0, 0), 1);
    }
    pool->Stop(); // waits its bound, then leaves the thread
    EXPECT_EQ(pool->IsStarted(), 0);
    EXPECT_EQ(pool->Post(RunRecord, &jobs[0], 0, 0), 0);
    // Destroying the pool before releasing the job checks that the thread left behind can finish
    // without the pool object.
    pool.reset();
    g_busyAtStop.release.Open();
    ASSERT_TRUE(g_busyAtStop.finished.Wait());
    EXPECT_TRUE(g_droppedAtStop.Ids().empty());
}

struct StopFromJob {
    CKeyedWorkerPool* pool;
    Gate done;
};

StopFromJob g_stopFromJob;

// Stop runs here on one of the pool's own workers. A thread cannot join itself, so done opens only
// if Stop leaves the calling thread out of its wait.
void RunStop(void* p)
{
    auto* s = static_cast<StopFromJob*>(p);
    s->pool->Stop();
    s->done.Open();
}

TEST(KeyedWorkerPool, StopFromInsideAJob)
{
    CKeyedWorkerPool pool(16);
    pool.Start(2);
    g_stopFromJob.pool = &pool;
    ASSERT_EQ(pool.Post(RunStop, &g_stopFromJob, 0, 0), 1);
    // done opens after Stop has returned, so the state read next is the stopped one.
    ASSERT_TRUE(g_stopFromJob.done.Wait());
    EXPECT_EQ(pool.IsStarted(), 0);
}

// Many posters, per-key order and no lost job; Stop while posting.
struct OrderJob {
    std::atomic<int>* next; // next sequence number expected for the key
    std::atomic<int>* errors;
    std::atomic<int>* done;
    int seq;
};

// The load, comparison and store are separate steps and rely on jobs of one key never overlapping;
// overlap or reordering can show up as an error. Running 0, 2, 1 counts two errors: 2 meets an
// expected 1, then 1 meets an expected 3. done is raised last, so once it reaches the total every
// error has been counted.
void RunOrder(void* p)
{
    auto* j = static_cast<OrderJob*>(p);
    if (j->next->load() != j->seq)
        j->errors->fetch_add(1);
    j->next->store(j->seq + 1);
    j->done->fetch_add(1);
}

TEST(KeyedWorkerPool, ConcurrentPostersKeepPerKeyOrder)
{
    constexpr int posters = 4, perPoster = 2000;
    // The limit of 1048576 is far above the 8000 jobs posted, so no post is refused for a full
    // queue.
    CKeyedWorkerPool pool(1 << 20);
    pool.Start(3);
    std::atomic<int> next[posters] = {}, errors{0}, done{0};
    std::vector<std::vector<OrderJob>> jobs(posters);
    for (int k = 0; k < posters; ++k)
        for (int i = 0; i < perPoster; ++i)
            jobs[k].push_back({&next[k], &errors, &done, i});
    std::vector<std::thread> threads;
    for (int k = 0; k < posters; ++k)
        threads.emplace_back([&, k] {
            // Each key has exactly one poster, so the order of its posts is the order of seq. With
            // three workers, keys 0 and 3 share a queue and their jobs may interleave without
            // breaking either sequence.
            for (int i = 0; i < perPoster; ++i)
                pool.Post(RunOrder, &jobs[k][i], k, 0);
        });
    for (auto& t : threads)
        t.join();
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (done.load() < posters * perPoster && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done.load(), posters * perPoster);
    EXPECT_EQ(errors.load(), 0);
}

void Nothing(void*)
{}

TEST(KeyedWorkerPool, StopWhilePosting)
{
    for (int round = 0; round < 20; ++round) {
        CKeyedWorkerPool pool(64);
        pool.Start(2);
        std::atomic<bool> stopped{false};
        std::atomic<int> lateAccepted{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < 3; ++k)
            threads.emplace_back([&, k] {
                for (int i = 0; i < 500; ++i) {
                    // Read before the Post: only a post that began after Stop had returned counts
                    // as late. One that overlaps Stop may be accepted or refused.
                    bool after = stopped.load();
                    if (pool.Post(Nothing, nullptr, k + i, i) && after)
                        lateAccepted.fetch_add(1);
                    // Removing now and then puts RemoveJobs in the race with Post and Stop as
                    // well.
                    if (i % 50 == 0)
                        pool.RemoveJobs(k, i);
                }
            });
        std::this_thread::yield();
        pool.Stop();
        stopped.store(true);
        // The posters use this round's pool, so they must be joined before it is destroyed at the
        // end of the loop body.
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(lateAccepted.load(), 0);
    }
}

// ---------------------------------------------------------------------------

struct CountJob {
    // The count is a plain int guarded by this lock; the test must hold it as well when reading
    // the count.
    std::mutex* lock;
    std::condition_variable* signal;
    int* count;
};

void RunCount(void* p)
{
    auto* j = static_cast<CountJob*>(p);
    std::lock_guard<std::mutex> lk(*j->lock);
    ++*j->count;
    j->signal->notify_all();
}

TEST(WorkerPool, PostBeforeStartAndRestart)
{
    CWorkerPool pool;
    EXPECT_EQ(pool.IsStarted(), 0);
    EXPECT_EQ(pool.Post(Nothing, nullptr), 0);
    EXPECT_EQ(pool.Start(3), 1);
    EXPECT_EQ(pool.GetWorkerCount(), 3);
    EXPECT_EQ(pool.Post(nullptr, nullptr), 0);
    pool.Stop();
    EXPECT_EQ(pool.Post(Nothing, nullptr), 0);
    // A stopped pool can be started again, here with the default size.
    EXPECT_EQ(pool.Start(0), 1);
    EXPECT_EQ(pool.GetWorkerCount(), 2 * int(std::max(1u, std::thread::hardware_concurrency())));
}

// One job at a time, each waited for before the next is posted: a post that
// races with a worker going to sleep must still wake one.
TEST(WorkerPool, EveryPostWakesAWorker)
{
    CWorkerPool pool;
    pool.Start(4);
    std::mutex lock;
    std::condition_variable signal;
    int count = 0;
    CountJob job{&lock, &signal, &count};
    for (int i = 1; i <= 3000; ++i) {
        ASSERT_EQ(pool.Post(RunCount, &job), 1);
        std::unique_lock<std::mutex> lk(lock);
        // A missed wake-up leaves count at i - 1 with the job still queued, so the wait runs into
        // its time limit and the failure names the round.
        ASSERT_TRUE(signal.wait_for(lk, kHang, [&] { return count >= i; })) << i;
    }
}

TEST(WorkerPool, ManyPostersAllJobsRun)
{
    CWorkerPool pool;
    pool.Start(3);
    std::mutex lock;
    std::condition_variable signal;
    int count = 0;
    CountJob job{&lock, &signal, &count};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 2500; ++i)
                pool.Post(RunCount, &job);
        });
    for (auto& t : threads)
        t.join();
    std::unique_lock<std::mutex> lk(lock);
    // 4 posters with 2500 jobs each make 10000; a single lost job keeps the count below that until
    // the time limit.
    EXPECT_TRUE(signal.wait_for(lk, kHang, [&] { return count == 10000; }));
}

// Static for the same reason as in the keyed test: Stop may leave the worker inside this job.
BlockJob g_generalBusyAtStop;
Recorder g_generalDropped;

TEST(WorkerPool, StopDropsQueuedJobsAndClearJobs)
{
    auto pool = std::make_unique<CWorkerPool>();
    pool->Start(1);
    ASSERT_EQ(pool->Post(RunBlock, &g_generalBusyAtStop), 1);
    ASSERT_TRUE(g_generalBusyAtStop.started.Wait());
    static RecordJob jobs[4];
    for (int i = 0; i < 4; ++i) {
        jobs[i] = {&g_generalDropped, i};
        pool->Post(RunRecord, &jobs[i]);
    }
    pool->ClearJobs();
    // Posted after ClearJobs so that Stop also finds a queued job to drop. Neither this job nor
    // the cleared ones may reach the recorder.
    pool->Post(RunRecord, &jobs[0]);
    pool->Stop();
    EXPECT_EQ(pool->IsStarted(), 0);
    pool.reset();
    g_generalBusyAtStop.release.Open();
    ASSERT_TRUE(g_generalBusyAtStop.finished.Wait());
    EXPECT_TRUE(g_generalDropped.Ids().empty());
}

} // namespace
