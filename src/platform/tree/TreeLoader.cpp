#include "platform/tree/TreeLoader.h"

#include "platform/application/Utf8.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/tree/DataIndex.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The caption order, and among captions it holds equal, code-unit order.
bool CaptionLess(const CaptionOrder& order, const QString& a, const QString& b)
{
    const int byOrder = order.Compare(a, b);
    if (byOrder != 0)
        return byOrder < 0;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

// A number whose order is roughly the caption order: the first eight
// characters, ASCII letters without case. Good enough to lay nodes out in
// memory; never used to order them.
quint64 RoughOrder(QStringView caption)
{
    quint64 key = 0;
    for (qsizetype i = 0; i < 8; ++i) {
        char16_t c = i < caption.size() ? caption[i].unicode() : 0;
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        key = (key << 8) | quint64(std::min<char16_t>(c, 0xff));
    }
    return key;
}

} // namespace

TreeLoader::TreeLoader(int depth)
    : m_depth(std::max(depth, 1))
{
    if (m_depth == 1)
        m_leafParents.push_back(&m_root);
}

TreeLoader::~TreeLoader()
{
    m_cancel = true;
    JoinSort();  // it may be placing the last paths
    FinishPlacing();
    m_dataIndex.reset();
    if (m_loadRoot) {
        // Its leaves give their slots back as they go.
        m_loadRoot.reset();
        m_leafBlocks.clear();
    }
    ReleaseLeafBlocks();  // a build that never happened
}

template <class Entry>
template <class Same>
TreeLoader::Group* TreeLoader::HashTable<Entry>::Find(quint32 hash, Same&& same) const
{
    if (entries.empty())
        return nullptr;
    const size_t mask = entries.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Entry& entry = entries[i];
        if (!entry.group)
            return nullptr;
        if (entry.hash == hash && same(entry))
            return entry.group;
    }
}

template <class Entry>
void TreeLoader::HashTable<Entry>::Add(const Entry& entry)
{
    // Growing places the entries again by their stored hashes, without
    // hashing a caption.
    if ((count + 1) * 2 > entries.size()) {
        std::vector<Entry> old(std::max<size_t>(8, entries.size() * 2));
        old.swap(entries);
        count = 0;
        for (const Entry& kept : old) {
            if (kept.group)
                Add(kept);
        }
    }
    const size_t mask = entries.size() - 1;
    size_t i = entry.hash & mask;
    while (entries[i].group)
        i = (i + 1) & mask;
    entries[i] = entry;
    ++count;
}

quint32 TreeLoader::StoredGroups::Hash(quint32 parent, QByteArrayView caption)
{
    return quint32(qHash(caption, parent));
}

TreeLoader::Group* TreeLoader::StoredGroups::Find(quint32 parent, QByteArrayView caption, quint32 hash) const
{
    return table.Find(hash, [&](const Entry& entry) {
        return entry.parent == parent && entry.size == quint32(caption.size())
            && std::memcmp(bytes.data() + entry.offset, caption.data(), size_t(caption.size())) == 0;
    });
}

void TreeLoader::StoredGroups::Add(quint32 parent, QByteArrayView caption, quint32 hash, Group* group)
{
    group->storedOffset = quint32(bytes.size());
    group->storedSize = quint32(caption.size());
    bytes.insert(bytes.end(), caption.begin(), caption.end());
    table.Add(Entry{hash, parent, group->storedOffset, group->storedSize, group});
}

bool TreeLoader::StoredGroups::Holds(const Group& group, QByteArrayView caption) const
{
    return group.storedSize == quint32(caption.size())
        && std::memcmp(bytes.data() + group.storedOffset, caption.data(), size_t(caption.size())) == 0;
}

// The captions of one path of a batch. A stored caption (UTF-8 bytes) is
// decoded only when its text is asked for, once: an inner level found by
// its bytes never is, so a country and a city cost a hash of their bytes.
class TreeLoader::BatchPath {
public:
    BatchPath(const Batch& batch, int depth)
        : m_batch(batch)
        , m_levels(static_cast<size_t>(depth))
    {
    }

    // Moves to path i; paths are read in order.
    void Read(size_t i)
    {
        size_t storedBytes = 0;
        for (size_t level = 0; level < m_levels.size(); ++level) {
            Level& caption = m_levels[level];
            const quint32 end = m_batch.ends[i * m_levels.size() + level];
            caption.stored = (end & kStoredEnd) != 0;
            quint32& begin = caption.stored ? m_storedBegin : m_charactersBegin;
            caption.begin = begin;
            caption.end = end & ~kStoredEnd;
            begin = caption.end;
            caption.decoded = !caption.stored;
            if (caption.stored)
                storedBytes += caption.end - caption.begin;
            else
                caption.text = QStringView(m_batch.characters.data() + caption.begin, qsizetype(caption.end - caption.begin));
        }
        // Room for every caption of the path at once (UTF-16 takes no more
        // units than UTF-8 takes bytes): the views must not move.
        if (m_decoded.size() < storedBytes)
            m_decoded.resize(storedBytes);
        m_used = 0;
    }

    bool IsStored(int level) const { return m_levels[size_t(level)].stored; }
    QByteArrayView Stored(int level) const
    {
        const Level& caption = m_levels[size_t(level)];
        return QByteArrayView(m_batch.stored.data() + caption.begin, qsizetype(caption.end - caption.begin));
    }

    QStringView Text(int level)
    {
        Level& caption = m_levels[size_t(level)];
        if (caption.decoded)
            return caption.text;
        caption.decoded = true;
        const QByteArrayView bytes = Stored(level);
        const qsizetype units =
            DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), m_decoded.data() + m_used);
        if (units >= 0) {
            caption.text = QStringView(m_decoded.data() + m_used, units);
            m_used += size_t(units);
        } else {
            // What is not UTF-8 (or starts with a byte order mark) reads as
            // the table reads it.
            caption.notUtf8 = Utf8ToString(bytes);
            caption.text = caption.notUtf8;
        }
        return caption.text;
    }

private:
    struct Level {
        quint32 begin = 0;  // in the batch's characters, or its stored bytes
        quint32 end = 0;
        bool stored = false;
        bool decoded = false;
        QStringView text;
        QString notUtf8;
    };
    const Batch& m_batch;
    std::vector<Level> m_levels;
    std::vector<char16_t> m_decoded;
    size_t m_used = 0;
    quint32 m_charactersBegin = 0;
    quint32 m_storedBegin = 0;
};

TreeLoader::Group& TreeLoader::GroupOf(BatchPath& path)
{
    const int inner = m_depth - 1;
    // Consecutive paths often share their groups: the previous path's are
    // tried first, level by level (bytes against bytes where both have them).
    auto isGroupOf = [this, &path](const Group& group, int level) {
        if (path.IsStored(level) && group.storedOffset != kNotStored)
            return m_storedGroups.Holds(group, path.Stored(level));  // else found below
        return group.caption == path.Text(level);
    };
    Group* group = &m_root;
    size_t shared = 0;
    while (shared < m_lastPath.size() && isGroupOf(*m_lastPath[shared], int(shared)))
        group = m_lastPath[shared++];
    m_lastPath.resize(shared);
    for (int i = int(shared); i < inner; ++i) {
        Group* child = nullptr;
        quint32 storedHash = 0;
        if (path.IsStored(i)) {
            storedHash = StoredGroups::Hash(group->id, path.Stored(i));
            child = m_storedGroups.Find(group->id, path.Stored(i), storedHash);
        }
        if (!child) {
            const QStringView caption = path.Text(i);
            const quint32 hash = quint32(qHash(caption));
            child = group->byCaption.Find(hash, [caption](const CaptionEntry& entry) { return entry.group->caption == caption; });
            if (!child) {
                group->groups.push_back(std::make_unique<Group>());
                child = group->groups.back().get();
                child->caption = caption.toString();
                child->id = m_groupCount++;
                if (i == inner - 1) {
                    child->leafParent = quint32(m_leafParents.size());
                    m_leafParents.push_back(child);
                }
                group->byCaption.Add(CaptionEntry{hash, child});
            }
            if (path.IsStored(i) && child->storedOffset == kNotStored)
                m_storedGroups.Add(group->id, path.Stored(i), storedHash, child);
        }
        group = child;
        m_lastPath.push_back(group);
    }
    return *group;
}

void TreeLoader::Add(const TStringList& path, const QVariant& data)
{
    Q_ASSERT(path.size() == m_depth);
    std::vector<Caption> captions(path.size());
    for (qsizetype level = 0; level < path.size(); ++level)
        captions[size_t(level)].text = path[level];
    Add(captions.data(), data);
}

void TreeLoader::StartBatch()
{
    m_batch.characters.reserve(kBatchPaths * size_t(m_depth) * 16);
    m_batch.stored.reserve(kBatchPaths * size_t(m_depth) * 16);
    m_batch.ends.reserve(kBatchPaths * size_t(m_depth));
    m_batch.data.reserve(kBatchPaths);
}

void TreeLoader::Add(const Caption* path, const QVariant& data)
{
    Q_ASSERT(m_sorters.empty() && !m_sorted);
    if (m_batch.data.empty())
        StartBatch();
    for (int level = 0; level < m_depth; ++level) {
        const Caption& caption = path[level];
        if (caption.isStored) {
            m_batch.stored.insert(m_batch.stored.end(), caption.stored.begin(), caption.stored.end());
            m_batch.ends.push_back(quint32(m_batch.stored.size()) | kStoredEnd);
        } else {
            m_batch.characters.insert(m_batch.characters.end(), caption.text.begin(), caption.text.end());
            m_batch.ends.push_back(quint32(m_batch.characters.size()));
        }
    }
    m_batch.data.push_back(data);
    ++m_taken;
    if (m_batch.data.size() == kBatchPaths)
        HandOver();
}

// A full batch goes to the placing thread, started with the first one: a
// small load never starts it. The caller waits while the thread is several
// batches behind.
void TreeLoader::HandOver()
{
    {
        std::unique_lock lock(m_queueMutex);
        m_queueChanged.wait(lock, [this] { return m_queued.size() < kBatchesQueued; });
        m_queued.push_back(std::move(m_batch));
        // A placed batch's memory again, if there is one: fresh memory for
        // every batch would cost a page fault every few paths.
        m_batch = Batch{};
        if (!m_placed.empty()) {
            m_batch = std::move(m_placed.back());
            m_placed.pop_back();
        }
    }
    m_queueChanged.notify_all();
    if (!m_placer.joinable())
        m_placer = std::thread([this] { PlaceQueued(); });
}

void TreeLoader::PlaceQueued()
{
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(lock, [this] { return !m_queued.empty() || m_noMoreBatches || m_cancel; });
            if (m_cancel || m_queued.empty())
                return;
            batch = std::move(m_queued.front());
            m_queued.pop_front();
        }
        m_queueChanged.notify_all();
        PlaceBatch(batch);
        batch.characters.clear();
        batch.stored.clear();
        batch.ends.clear();
        batch.data.clear();
        std::lock_guard lock(m_queueMutex);
        if (m_placed.size() < kBatchesQueued)
            m_placed.push_back(std::move(batch));
    }
}

void TreeLoader::PlaceBatch(const Batch& batch)
{
    BatchPath path(batch, m_depth);
    for (size_t i = 0; i < batch.data.size(); ++i) {
        path.Read(i);
        Place(path, batch.data[i]);
    }
}

void TreeLoader::FinishPlacing()
{
    if (m_placer.joinable()) {
        {
            std::lock_guard lock(m_queueMutex);
            m_noMoreBatches = true;
        }
        m_queueChanged.notify_all();
        m_placer.join();
    }
    // What the thread never took, and the last batch, in the order taken.
    if (!m_cancel) {
        for (const Batch& batch : m_queued)
            PlaceBatch(batch);
        PlaceBatch(m_batch);
    }
    m_queued.clear();
    m_placed.clear();
    m_batch = Batch{};
}

void TreeLoader::Place(BatchPath& path, const QVariant& data)
{
    const Group& parent = m_depth == 1 ? m_root : GroupOf(path);
    const QStringView caption = m_captions->Keep(path.Text(m_depth - 1));
    Leaf leaf{caption.isEmpty() ? nullptr : caption.data(), quint32(caption.size()), parent.leafParent,
              quint32(qHash(caption)), 0, data.typeId(), false, 0, RoughOrder(caption)};
    if (leaf.dataType == QMetaType::LongLong) {
        leaf.whole = data.toLongLong();
    } else if (leaf.dataType == QMetaType::Int) {
        leaf.whole = data.toInt();
    } else {
        leaf.dataType = QMetaType::UnknownType;
        leaf.whole = qint64(m_otherData.size());
        m_otherData.push_back(data);
    }
    if (m_count % kLeavesPerBlock == 0)
        // Large pages from the second block on: a small load stays small.
        m_leafBlocks.push_back(NodePool::Instance().TakeRun(size_t(kLeavesPerBlock), !m_leafBlocks.empty()));
    new (&SlotAt(m_count)) Leaf(leaf);
    ++m_count;
}

QVariant TreeLoader::DataOf(const Leaf& leaf) const
{
    switch (leaf.dataType) {
    case QMetaType::LongLong:
        return QVariant(leaf.whole);
    case QMetaType::Int:
        return QVariant(int(leaf.whole));
    default:
        return m_otherData[size_t(leaf.whole)];
    }
}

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
        const int byText = CaptionOf(first).compare(CaptionOf(second));
        if (byText != 0)
            return byText < 0;
        // Equal paths: the one kept comes first.
        if (first.dataType != QMetaType::UnknownType && second.dataType != QMetaType::UnknownType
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
            LeafAt(entry.leaf).dropped = true;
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
        TTreeNode* node = TTreeNodes::AddToLoadRoot(parent, m_captions->Keep(child->caption), QVariant(), nullptr,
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
