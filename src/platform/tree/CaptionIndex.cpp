#include "platform/tree/CaptionIndex.h"

#include "platform/tree/CaptionStore.h"
#include "platform/tree/TTreeNode.h"

#include <QHashFunctions>
#include <bit>

namespace {
// At most three slots in four are used, which keeps probe runs short.
bool Crowded(qsizetype size, size_t capacity)
{
    return static_cast<size_t>(size) * 4 > capacity * 3;
}

size_t CapacityFor(qsizetype size)
{
    size_t capacity = 16;
    while (Crowded(size, capacity))
        capacity *= 2;
    return capacity;
}
} // namespace

CaptionIndex::CaptionIndex(qsizetype expected)
{
    Rehash(CapacityFor(expected));
}

size_t CaptionIndex::Hash(QAnyStringView caption)
{
    // Seeded per process: captions are users' data, and a fixed hash would let
    // a chosen set of them collide.
    return CaptionStore::Hash(caption, QHashSeed::globalSeed());
}

size_t CaptionIndex::Probe(QAnyStringView caption, size_t hash) const
{
    for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
        const Slot& slot = m_slots[i];
        if (!slot.node || (slot.hash == hash && slot.node->TextView() == caption))
            return i;
    }
}

TTreeNode* CaptionIndex::Find(QAnyStringView caption) const
{
    return m_slots[Probe(caption, Hash(caption))].node;
}

TTreeNode* CaptionIndex::Add(TTreeNode* node)
{
    const size_t hash = Hash(node->TextView());
    size_t i = Probe(node->TextView(), hash);
    if (m_slots[i].node)
        return m_slots[i].node;
    if (Crowded(m_size + 1, m_slots.size())) {
        Rehash(m_slots.size() * 2);
        i = Probe(node->TextView(), hash);
    }
    m_slots[i] = Slot{hash, node};
    ++m_size;
    return nullptr;
}

void CaptionIndex::Replace(TTreeNode* node)
{
    Slot& slot = m_slots[Probe(node->TextView(), Hash(node->TextView()))];
    if (slot.node)
        slot.node = node;
}

void CaptionIndex::Remove(QAnyStringView caption)
{
    size_t hole = Probe(caption, Hash(caption));
    if (!m_slots[hole].node)
        return;
    m_slots[hole] = Slot{};
    --m_size;
    // Close the gap: an entry further along the run moves back into the hole
    // unless its home slot lies after the hole (it would then be unreachable
    // from its home).
    for (size_t i = (hole + 1) & m_mask; m_slots[i].node; i = (i + 1) & m_mask) {
        const size_t home = m_slots[i].hash & m_mask;
        if (((i - home) & m_mask) >= ((i - hole) & m_mask)) {
            m_slots[hole] = m_slots[i];
            m_slots[i] = Slot{};
            hole = i;
        }
    }
}

void CaptionIndex::Rehash(size_t capacity)
{
    Q_ASSERT(std::has_single_bit(capacity));
    std::vector<Slot> old(capacity);
    old.swap(m_slots);
    m_mask = capacity - 1;
    for (const Slot& slot : old) {
        if (!slot.node)
            continue;
        size_t i = slot.hash & m_mask;
        while (m_slots[i].node)
            i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }
}
