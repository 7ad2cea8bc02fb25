// The host's worker pool: its size from the THREADS= setting or the cores the
// process may run on, started on first use, and the hand-over of tasks to the
// workers, which run each task as it comes. Called from the step's own thread; the
// tasks themselves are run on the workers.
#include "host/threads/workers.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/settings.h"

namespace host::threads {

namespace {

// Accessed under m_: the tasks and stop_; except the threads, which only the step's
// own thread starts and stops (resize).
class Pool {
public:
    ~Pool() { resize(0); }

    int size() const { return static_cast<int>(threads_.size()); }

    // Stops the workers (after the tasks queued so far) and starts n new ones.
    void resize(int n) {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        stop_ = false;
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }

    void run(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> g(m_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) return;  // stopping, and nothing left to do
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

Pool& pool() {
    static Pool p;
    return p;
}

int& chosen() {
    static int n = 0;
    return n;
}

}  // namespace

int thread_count() {
    if (chosen() > 0) return chosen();
    if (const std::optional<int64_t> n = number_setting(Setting::THREADS)) return static_cast<int>(*n);
    // the cores this process may run on (fewer than the machine's under an affinity mask)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::min(CPU_COUNT(&set), 1024);
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 1024u));
}

void set_thread_count(int n) { chosen() = n > 0 ? n : 0; }

int workers() {
    int want = thread_count() - 1;
    if (pool().size() != want) pool().resize(want);
    return want;
}

void run_on_worker(std::function<void()> task) { pool().run(std::move(task)); }

}  // namespace host::threads
