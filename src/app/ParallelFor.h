#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Calls work(i) for every i below count, on up to threads threads at once
// (the caller's among them), and returns when all are done: a turn of the
// event loop that spreads its work this way holds the window no longer, and
// does several times as much. Nothing else runs on the caller's thread
// meanwhile, so what work reads cannot change under it.
template <class Work>
void ParallelFor(size_t count, size_t threads, const Work& work)
{
    threads = std::clamp<size_t>(threads, 1, count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    for (std::thread& helper : helpers)
        helper.join();
}
