#include "platform/tree/TreeLoader.h"

#include "platform/tree/CaptionOrder.h"
#include "platform/tree/DataIndex.h"

#include <algorithm>
#include <thread>
#include <utility>

// From the last path placed to the nodes made, on a thread of the loader's
// own: each parent's leaves sorted and their duplicates dropped, the leaves
// moved to their nodes' slots, the nodes made under a root of no tree yet;
// then the hand-over to the tree.

namespace {

// The caption order, and among captions it holds equal, code-unit order.
bool CaptionLess(const CaptionOrder& order, const QString& a, const QString& b)
{
    const int byOrder = order.Compare(a, b);
    if (byOrder != 0)
        return byOrder < 0;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

// Brings one parent's equal captions together, keeps of each the one with
// the smallest whole-number data (else the first added) and gives every
// leaf its slot. The leaves are ordered by the hash of
// their caption, which compares two numbers side by side in memory instead of
// two captions far apart; captions are compared only where hashes are equal.
// Their caption order is left to the tree: it sorts a level when it is first
// looked at, so a level nobody opens costs no collation at all.
void TreeLoader::SortRange(Range& range)
{
    const quint32 size = range.end - range.begin;
    if (size == 1)
        LeafAt(m_order[range.begin]).slot = range.begin;
    if (size < 2)
        return;
    // Ordered by the rough caption order, which is where the nodes will
    // stand in memory (so that a view reading a level in order reads memory
    // in order), then by hash: equal captions meet, and captions are read
    // only where both numbers agree.
    struct Entry {
        quint64 rough;
        quint32 hash;
        quint32 leaf;
    };
    std::vector<Entry> entries(size);  // each range is one thread's alone
    for (quint32 i = 0; i < size; ++i) {
        const quint32 leaf = m_order[range.begin + i];
        const Leaf& l = LeafAt(leaf);
        entries[i] = Entry{l.rough, l.hash, leaf};
    }
    std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
        if (a.rough != b.rough)
            return a.rough < b.rough;
        if (a.hash != b.hash)
            return a.hash < b.hash;
        const Leaf& first = LeafAt(a.leaf);
        const Leaf& second = LeafAt(b.leaf);
        const int byText = QAnyStringView::compare(CaptionOf(first), CaptionOf(second));
        if (byText != 0)
            return byText < 0;
        // Equal paths: the one kept comes first.
        if (first.dataKind != Leaf::kOtherData && second.dataKind != Leaf::kOtherData
            && first.whole != second.whole)
            return first.whole < second.whole;
        return a.leaf < b.leaf;
    });
    quint32 kept = range.begin;
    std::vector<quint32> dropped;
    for (quint32 i = 0; i < size; ++i) {
        const Entry& entry = entries[i];
        if (i > 0 && entry.rough == entries[i - 1].rough && entry.hash == entries[i - 1].hash
            && CaptionOf(LeafAt(entry.leaf)) == CaptionOf(LeafAt(entries[i - 1].leaf))) {
            LeafAt(entry.leaf).dropped = 1;
            dropped.push_back(entry.leaf);
            continue;
        }
        m_order[kept] = entry.leaf;
        LeafAt(entry.leaf).slot = kept;
        ++kept;
    }
    // The dropped ones take the slots left over at the end of the range.
    for (size_t i = 0; i < dropped.size(); ++i)
        LeafAt(dropped[i]).slot = kept + quint32(i);
    range.end = kept;
}

void TreeLoader::SortShare(size_t share, size_t shares)
{
    for (size_t i = share; i < m_ranges.size() && !m_cancel; i += shares)
        SortRange(m_ranges[i]);
}

// Everything from the last path placed to the nodes made, beside the
// window's work: ten million leaves take a second or more to go through.
void TreeLoader::SortAll()
{
    FinishPlacing();
    if (m_cancel)
        return;
    // The leaves of each parent together, as added (a counting sort).
    m_ranges.assign(m_leafParents.size(), Range{});
    for (qsizetype i = 0; i < m_count; ++i)
        ++m_ranges[LeafAt(i).parent].end;
    quint32 offset = 0;
    for (Range& range : m_ranges) {
        const quint32 size = range.end;
        range.begin = range.end = offset;
        offset += size;
    }
    m_order.resize(size_t(m_count));
    for (quint32 i = 0; i < quint32(m_count); ++i)
        m_order[m_ranges[LeafAt(i).parent].end++] = i;

    const size_t shares = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::thread> helpers;
    for (size_t share = 1; share < shares; ++share)
        helpers.emplace_back([this, share, shares] { SortShare(share, shares); });
    SortShare(0, shares);
    for (std::thread& helper : helpers)
        helper.join();
    if (!m_cancel)
        Assemble();
}

void TreeLoader::StartSort()
{
    if (m_sorted || !m_sorters.empty())
        return;
    m_captionOrder = std::make_unique<CaptionOrder>(CaptionOrder::Current().Locale());
    m_orderGeneration = CaptionOrder::Generation();
    m_sorters.emplace_back([this] {
        try {
            SortAll();
        } catch (...) {
            m_assembleError = std::current_exception();
        }
        m_assembled = true;
    });
}

bool TreeLoader::SortDone() const
{
    return m_sorted || (!m_sorters.empty() && m_assembled);
}

void TreeLoader::JoinSort()
{
    for (std::thread& sorter : m_sorters)
        sorter.join();
    m_sorters.clear();
}

void TreeLoader::CreateGroups(TTreeNode* parent, Group& group, int level)
{
    if (level == m_depth - 1) {
        const Range& range = m_ranges[group.leafParent];
        TTreeNodes::ReserveLoaded(parent, range.end - range.begin);
        m_parentNodes[group.leafParent] = parent;
        return;
    }
    const CaptionOrder& order = *m_captionOrder;
    std::stable_sort(group.groups.begin(), group.groups.end(),
        [&](const auto& a, const auto& b) { return CaptionLess(order, a->caption, b->caption); });
    TTreeNodes::ReserveLoaded(parent, group.groups.size());
    for (const auto& child : group.groups) {
        TTreeNode* node = TTreeNodes::AddToLoadRoot(parent, m_captions->KeepCompact(child->caption), QVariant(), nullptr,
                                                    m_orderGeneration, level + 1);
        ++m_nodeCount;
        CreateGroups(node, *child, level + 1);
    }
}

void TreeLoader::ReleaseLeafBlocks()
{
    for (const NodePool::Slot* block : m_leafBlocks)
        NodePool::Instance().SetRunLive(block, 0);
    m_leafBlocks.clear();
}

void TreeLoader::MoveLeavesToSlots()
{
    std::vector<quint32>().swap(m_order);

    // Every leaf to the slot of its node: the leaves of one parent side by
    // side, roughly in caption order, so that a view reading a level in
    // order reads memory in order. Each cycle of the permutation is walked
    // once. Rows read in no particular order send nearly every leaf far
    // away, and each step would wait for memory: the slots are followed in a
    // small array of their own, and the leaves a few steps ahead are fetched
    // while the current one moves.
    std::vector<quint32> target(static_cast<size_t>(m_count));
    for (qsizetype i = 0; i < m_count; ++i)
        target[size_t(i)] = LeafAt(i).slot;
    constexpr int kAhead = 8;
    for (quint32 start = 0; start < quint32(m_count); ++start) {
        if (target[start] == start)
            continue;
        quint32 ahead = target[start];
        for (int k = 0; k < kAhead && ahead != start; ++k) {
            __builtin_prefetch(&LeafAt(ahead), 1);
            ahead = target[ahead];
        }
        Leaf carried = LeafAt(start);
        quint32 position = target[start];
        while (position != start) {
            if (ahead != start) {
                __builtin_prefetch(&LeafAt(ahead), 1);
                ahead = target[ahead];
            }
            std::swap(carried, LeafAt(position));
            const quint32 next = target[position];
            target[position] = position;
            position = next;
        }
        LeafAt(start) = carried;
        target[start] = start;
    }
    std::vector<quint32>().swap(target);
    for (size_t block = 0; block < m_leafBlocks.size(); ++block) {
        size_t live = 0;
        const qsizetype end = std::min(m_count, qsizetype(block + 1) * kLeavesPerBlock);
        for (qsizetype i = qsizetype(block) * kLeavesPerBlock; i < end; ++i)
            live += LeafAt(i).dropped ? 0 : 1;
        NodePool::Instance().SetRunLive(m_leafBlocks[block], live);
    }
}

void TreeLoader::Assemble()
{
    m_lastPath.clear();
    MoveLeavesToSlots();
    m_loadRoot = TTreeNodes::NewLoadRoot();
    if (m_count == 0)
        return;
    try {
        m_parentNodes.assign(m_leafParents.size(), nullptr);
        CreateGroups(m_loadRoot.get(), m_root, 0);
        for (qsizetype i = 0; i < m_count; ++i) {
            const Leaf leaf = LeafAt(i);  // a copy: the node takes its slot
            if (leaf.dropped)
                continue;
            TTreeNodes::AddToLoadRoot(m_parentNodes[leaf.parent], CaptionOf(leaf), DataOf(leaf), &SlotAt(i),
                                      m_orderGeneration, m_depth);
            ++m_nodeCount;
        }
        for (TTreeNode* parent : m_parentNodes) {
            if (TTreeNodes::MarkLoadedUnseen(parent))
                m_unseenLevels.push_back(parent);
        }
    } catch (...) {
        // The slots are the nodes' now, whatever was made.
        m_loadRoot.reset();
        m_leafBlocks.clear();
        throw;
    }
    // The slots are the nodes' now.
    m_leafBlocks.clear();
    std::vector<QVariant>().swap(m_otherData);
    if (m_makeDataIndex) {
        m_dataIndex = std::make_unique<DataIndex>(m_loadRoot.get(), m_nodeCount);
        m_dataIndex->Fill(-1);
    }
}

void TreeLoader::Build(TTreeNodes& tree)
{
    StartSort();
    JoinSort();
    m_sorted = true;
    if (m_assembleError)
        std::rethrow_exception(m_assembleError);
    tree.BeginLoad(std::move(m_captions));
    tree.TakeLoad(std::move(m_loadRoot), m_nodeCount, m_unseenLevels, std::move(m_dataIndex));
    tree.EndLoad();
}
