// Running independent pieces of work on the cores a caller allows: the frames of an animation,
// the bands of a blur.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qrpic {

// The threads that a bound of `threads` gives: as many as the machine has cores for 0 or less.
inline int threads_for(int threads) {
    return threads > 0 ? threads : std::max(1, int(std::thread::hardware_concurrency()));
}

// The bound on the threads that parallel work started on this thread may take (0 or less: every
// core). A call of the library sets it from its options for as long as it runs; inside the work
// of a parallel loop it is 1, as the loop's threads already take the cores they were given.
inline int& thread_bound() {
    thread_local int bound = 0;
    return bound;
}

// Sets thread_bound() on this thread while it lives.
class ThreadBoundScope {
public:
    explicit ThreadBoundScope(int bound) : saved_(thread_bound()) { thread_bound() = bound; }
    ~ThreadBoundScope() { thread_bound() = saved_; }
    ThreadBoundScope(const ThreadBoundScope&) = delete;
    ThreadBoundScope& operator=(const ThreadBoundScope&) = delete;

private:
    int saved_;
};

namespace parallel_detail {

// Threads started once and kept for the process, which the loops below borrow: a blur of the
// renderer runs a loop for every band of every plane, thousands a picture, and a thread started
// for each would cost more than the blur. Tasks never wait for one another, so a busy pool only
// delays them. The pool is never destroyed: its threads wait for work until the process ends.
class Pool {
public:
    static Pool& instance() {
        static Pool* const pool = new Pool();
        return *pool;
    }

    // Runs `task` on a thread of the pool; false where the pool has no thread to run it.
    bool submit(std::function<void()> task) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (workers_ == 0) return false;
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
        return true;
    }

private:
    Pool() {
        const int wanted = std::max(1, int(std::thread::hardware_concurrency()) - 1);
        for (int t = 0; t < wanted; ++t) {
            // A machine out of threads runs the work on fewer.
            try {
                std::thread([this] { serve(); }).detach();
                ++workers_;
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    void serve() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    int workers_ = 0;
};

// What the threads of one loop share. A helper that starts after the loop has ended finds it
// closed and leaves without touching the work, which lived on the caller's stack.
struct Loop {
    std::atomic<int> next{0};
    int count = 0;
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    bool closed = false;
    std::exception_ptr failure;
};

}  // namespace parallel_detail

// Calls work(i) for every i in [0, count) on at most threads_for(`threads`) threads, the calling
// one among them, and returns when all calls have. The first exception thrown stops the rest from
// starting and is rethrown here.
template <typename Work>
void for_each_index(int count, int threads_bound, const Work& work) {
    const int threads = std::clamp(threads_for(threads_bound), 1, std::max(1, count));
    const auto loop = std::make_shared<parallel_detail::Loop>();
    loop->count = count;
    auto run = [](parallel_detail::Loop& state, const Work& job) {
        const ThreadBoundScope nested(1);
        for (int i = state.next++; i < state.count; i = state.next++) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(state.mutex);
                if (!state.failure) state.failure = std::current_exception();
                state.next = state.count;
            }
        }
    };
    const Work* shared_work = &work;
    for (int t = 1; t < threads; ++t) {
        const bool submitted = parallel_detail::Pool::instance().submit([loop, shared_work, run] {
            {
                const std::lock_guard<std::mutex> lock(loop->mutex);
                if (loop->closed) return;
                ++loop->active;
            }
            run(*loop, *shared_work);
            {
                const std::lock_guard<std::mutex> lock(loop->mutex);
                --loop->active;
            }
            loop->idle.notify_all();
        });
        if (!submitted) break;
    }
    run(*loop, work);
    std::unique_lock<std::mutex> lock(loop->mutex);
    loop->closed = true;
    loop->idle.wait(lock, [&] { return loop->active == 0; });
    if (loop->failure) std::rethrow_exception(loop->failure);
}

}  // namespace qrpic
