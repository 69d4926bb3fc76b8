// Worker pools for jobs of the form {function, argument}.
//
// CKeyedWorkerPool: one queue and one thread per worker; every job of a key
// goes to queue key mod N, so the jobs of one key run one after another in
// post order while different keys run in parallel. A queue refuses posts
// beyond its job limit.
//
// CWorkerPool: one shared queue and N workers, woken one at a time.
//
// Neither pool ever cuts a thread off: Stop drops the queued jobs and waits up
// to 1000 ms for each thread; a thread still inside a job then finishes it on
// its own and ends. Such a job must not use what its poster frees after Stop.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

using WorkerFunction = void (*)(void* argument);

class CKeyedWorkerPool {
public:
    explicit CKeyedWorkerPool(int jobLimit);
    ~CKeyedWorkerPool();
    CKeyedWorkerPool(const CKeyedWorkerPool&) = delete;
    CKeyedWorkerPool& operator=(const CKeyedWorkerPool&) = delete;

    // n = 0: twice the number of processors. Returns 1 (also when started).
    int Start(int n);
    void Stop();
    // 1 when queued; 0 when stopped, without a function, or when the queue
    // already holds more than the job limit (the caller frees the argument).
    int Post(WorkerFunction function, void* argument, int key, int value);
    void ClearAll();
    void RemoveJobs(int key, int value);
    int IsStarted() const;
    int GetWorkerCount() const;

    struct Queue;

private:
    mutable std::shared_mutex m_lock; // guards the queue table, not the queues
    std::vector<std::shared_ptr<Queue>> m_queues;
    int m_jobLimit;
};

class CWorkerPool {
public:
    CWorkerPool();
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    int Start(int n);
    void Stop();
    // 1 when queued; 0 without workers or without a function.
    int Post(WorkerFunction function, void* argument);
    void ClearJobs();
    int IsStarted() const;
    int GetWorkerCount() const;

    struct Shared;

private:
    mutable std::mutex m_lock; // guards m_shared and m_threads
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
};

#pragma GCC visibility pop
