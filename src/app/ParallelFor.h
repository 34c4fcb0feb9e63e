#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

// Calls work(i) for every i below count, on up to threads threads at once
// (the caller's among them), and returns when all are done: a turn of the
// event loop that spreads its work this way holds the window no longer, and
// does several times as much. Nothing else runs on the caller's thread
// meanwhile, so what work reads cannot change under it.
//
// The caller waits only for the items other threads took, never for a
// thread to start: on a busy machine a new thread may wait for a processor
// longer than the whole work takes. A thread that starts after the work is
// done finds nothing left and ends.
template <class Work>
void ParallelFor(size_t count, size_t threads, const Work& work)
{
    threads = std::clamp<size_t>(threads, 1, count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    struct Shared {
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
        size_t count = 0;
        std::function<void(size_t)> work;
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->work = [&work](size_t i) { work(i); };
    auto run = [](Shared& state) {
        for (size_t i = state.next++; i < state.count; i = state.next++) {
            state.work(i);
            ++state.done;
        }
    };
    for (size_t t = 1; t < threads; ++t)
        std::thread([shared, run] { run(*shared); }).detach();
    run(*shared);
    while (shared->done.load() < count)
        std::this_thread::yield();
}
