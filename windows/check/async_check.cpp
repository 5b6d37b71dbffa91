// std::async and std::thread need the posix-thread MinGW runtime: with Debian's win32-thread
// g++ 12 this does not even compile.
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

int main() {
    std::vector<std::future<long long>> sums;
    for (int slice = 0; slice < 8; ++slice)
        sums.push_back(std::async(std::launch::async, [slice] {
            long long sum = 0;
            for (long long i = slice * 1000000LL; i < (slice + 1) * 1000000LL; ++i) sum += i;
            return sum;
        }));
    long long total = 0;
    for (auto& sum : sums) total += sum.get();
    const long long n = 8000000LL;
    std::printf("sum %lld on %u hardware threads\n", total, std::thread::hardware_concurrency());
    return total == n * (n - 1) / 2 ? 0 : 1;
}
