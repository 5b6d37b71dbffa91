// Running independent pieces of work on the cores a caller allows: the frames of an animation,
// the bands of a blur.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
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

// Calls work(i) for every i in [0, count) on at most threads_for(`threads`) threads, the calling
// one among them, and returns when all calls have. The first exception thrown stops the rest from
// starting and is rethrown here.
template <typename Work>
void for_each_index(int count, int threads_bound, const Work& work) {
    const int threads = std::clamp(threads_for(threads_bound), 1, std::max(1, count));
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&] {
        const ThreadBoundScope nested(1);
        for (int i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_lock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
        // A machine out of threads does the work on fewer.
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break;
        }
    }
    run();
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qrpic
