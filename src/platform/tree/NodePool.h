#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

// Where tree nodes live: fixed-size slots in large blocks, with a list of the
// slots given back. A large tree holds a million nodes, and the general heap
// would add a fifth to each. Blocks live as long as the program: a tree that
// is built again reuses them.
//
// A load may instead take a run of slots side by side, keep what it reads in
// them and make its nodes there, laid out in the order they will be read.
// Only nodes and the tree loader take slots.
class NodePool {
public:
    // The room a node takes.
    static constexpr size_t kSlotSize = 40;
    struct alignas(8) Slot {
        std::byte bytes[kSlotSize];
    };

    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

private:
    friend class TTreeNode;
    friend class TreeLoader;

    NodePool() = default;
    static NodePool& Instance();

    void* Take();
    void Give(void* slot);
    // count slots side by side, each of which counts as used until
    // SetRunLive says how many nodes were made there. They never join the
    // list of free slots: the run goes back to the heap when its last node is
    // gone, so building a tree again costs no memory twice.
    // With hugePages, and count slots filling whole pages of 2 MiB, the run
    // asks the system for such pages: a load reaches its slots in no
    // particular order, and with small pages nearly every slot it reaches
    // is a walk through the page tables.
    Slot* TakeRun(size_t count, bool hugePages = false);
    // How many slots of run hold nodes now; a run with none goes back.
    void SetRunLive(const Slot* run, size_t live);

    // Trees are built on one thread at a time, but nothing forbids two.
    class Guard {
    public:
        explicit Guard(std::atomic_flag& flag);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::atomic_flag& m_flag;
    };
    static constexpr size_t kSlotsPerBlock = 16384;
    struct FreeRun {
        void operator()(Slot* run) const;
    };
    struct Run {
        std::unique_ptr<Slot[], FreeRun> storage;
        size_t count = 0;
        size_t live = 0;
    };

    std::atomic_flag m_busy;
    std::vector<std::unique_ptr<Slot[]>> m_blocks;
    size_t m_usedInBlock = kSlotsPerBlock;
    void* m_free = nullptr;
    std::vector<Run> m_runs;
};
