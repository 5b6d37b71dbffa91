// thread_local objects with destructors in threads of their own, as the generator's picture layer
// has them in each std::async thread. On Windows this holds only with windows/thread_exit.cpp
// linked in; without it the threads crash as they end.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::atomic<int> intact_destructions{0};
std::atomic<int> damaged_destructions{0};

struct Held {
    std::vector<int> values = std::vector<int>(64, 7);
    virtual ~Held() {
        const bool intact = values.size() == 64 && values[63] == 7;
        (intact ? intact_destructions : damaged_destructions)++;
    }
};

int use_two() {
    thread_local Held first;
    thread_local Held second;
    return first.values[0] + second.values[0];
}

TEST(ThreadExit, ThreadLocalObjectsAreDestroyedIntactWhenTheirThreadEnds) {
    constexpr int rounds = 20, threads = 4;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i) running.emplace_back(use_two);
        for (std::thread& thread : running) thread.join();
    }
    EXPECT_EQ(intact_destructions, 2 * rounds * threads);
    EXPECT_EQ(damaged_destructions, 0);
}

}  // namespace
