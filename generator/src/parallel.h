// Running independent pieces of work on every core: the frames of an animation.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qrpic {

// Calls work(i) for every i in [0, count), on as many threads as the machine has cores, and
// returns when all calls have. The first exception thrown stops the rest from starting and is
// rethrown here.
template <typename Work>
void for_each_index(int count, const Work& work) {
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(1, count));
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&] {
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
