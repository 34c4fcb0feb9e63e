/*
 * Hands out raw memory for nodes, either slot by slot or as a run of many slots at once. Take
 * reuses returned slots before it cuts new ones from the current block, while Give sends a slot
 * back to its run's count or to the free list. A spin lock guards the lists and counts they share.
 */
#include "platform/tree/NodePool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

NodePool::Guard::Guard(std::atomic_flag& flag)
    : m_flag(flag)
{
    while (m_flag.test_and_set(std::memory_order_acquire)) {
    }
}

NodePool::Guard::~Guard()
{
    m_flag.clear(std::memory_order_release);
}

NodePool& NodePool::Instance()
{
    static NodePool* pool = new NodePool;  // never destroyed: nodes may outlive static destruction
    return *pool;
}

void* NodePool::Take()
{
    Guard guard(m_busy);
    if (m_free) {
        void* slot = m_free;
        // A free slot holds the pointer to the next free one in its own first bytes, so the list
        // needs no memory besides the slots.
        m_free = *static_cast<void**>(slot);
        return slot;
    }
    if (m_usedInBlock == kSlotsPerBlock) {
        m_blocks.push_back(std::make_unique_for_overwrite<Slot[]>(kSlotsPerBlock));
        m_usedInBlock = 0;
    }
    return &m_blocks.back()[m_usedInBlock++];
}

void NodePool::Give(void* slot)
{
    Guard guard(m_busy);
    // Slots of a run must not enter the free list: the run's storage is freed as a whole once its
    // last live slot is returned.
    for (auto run = m_runs.begin(); run != m_runs.end(); ++run) {
        const Slot* first = run->storage.get();
        if (slot >= first && slot < first + run->count) {
            if (--run->live == 0)
                m_runs.erase(run);
            return;
        }
    }
    *static_cast<void**>(slot) = m_free;
    m_free = slot;
}

// Fits both ways TakeRun allocates, as free accepts memory from malloc and from aligned_alloc.
void NodePool::FreeRun::operator()(Slot* run) const
{
    std::free(run);
}

NodePool::Slot* NodePool::TakeRun(size_t count, bool hugePages)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t bytes = count * sizeof(Slot);
    const bool huge = hugePages && bytes % kHugePage == 0;
    void* storage = huge ? std::aligned_alloc(kHugePage, bytes) : std::malloc(bytes);
    if (!storage)
        throw std::bad_alloc();
    if (huge)
        madvise(storage, bytes, MADV_HUGEPAGE);  // a hint: without such pages the run works as well
    Guard guard(m_busy);
    Run run;
    run.storage.reset(static_cast<Slot*>(storage));
    run.count = count;
    // Every slot counts as live at first; SetRunLive puts in another number, and 0 releases the
    // run at once.
    run.live = count;
    m_runs.push_back(std::move(run));
    return m_runs.back().storage.get();
}

void NodePool::SetRunLive(const Slot* run, size_t live)
{
    Guard guard(m_busy);
    for (auto r = m_runs.begin(); r != m_runs.end(); ++r) {
        if (r->storage.get() == run) {
            r->live = live;
            if (live == 0)
                m_runs.erase(r);
            return;
        }
    }
}
