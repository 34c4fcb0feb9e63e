#include "platform/tree/TreeLoader.h"

#include "platform/tree/CaptionOrder.h"

#include <algorithm>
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
    JoinSort();
    ReleaseLeafBlocks();  // a build that never happened
}

TreeLoader::Group& TreeLoader::GroupOf(const TStringList& path)
{
    const qsizetype inner = m_depth - 1;
    if (m_lastGroup && std::equal(path.begin(), path.begin() + inner, m_lastPrefix.begin()))
        return *m_lastGroup;
    Group* group = &m_root;
    for (qsizetype i = 0; i < inner; ++i) {
        Group*& child = group->childIndex[path[i]];
        if (!child) {
            group->groups.push_back(std::make_unique<Group>());
            child = group->groups.back().get();
            child->caption = path[i];
            if (i == inner - 1) {
                child->leafParent = quint32(m_leafParents.size());
                m_leafParents.push_back(child);
            }
        }
        group = child;
    }
    if (m_lastPrefix.size() != inner)
        m_lastPrefix.resize(inner);
    std::copy(path.begin(), path.begin() + inner, m_lastPrefix.begin());
    m_lastGroup = group;
    return *group;
}

void TreeLoader::Add(const TStringList& path, const QVariant& data)
{
    Q_ASSERT(path.size() == m_depth && m_sorters.empty() && !m_sorted);
    const Group& parent = m_depth == 1 ? m_root : GroupOf(path);
    const QStringView caption = m_captions->Keep(path.last());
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
        m_leafBlocks.push_back(NodePool::Instance().TakeRun(size_t(kLeavesPerBlock)));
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

// Brings one parent's equal captions together, keeps of each the first one
// added and gives every leaf its slot. The leaves are ordered by the hash of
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
        const int byText = CaptionOf(LeafAt(a.leaf)).compare(CaptionOf(LeafAt(b.leaf)));
        if (byText != 0)
            return byText < 0;
        return a.leaf < b.leaf;  // the first added first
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
    --m_sortersRunning;
}

void TreeLoader::StartSort()
{
    if (m_sorted || !m_sorters.empty())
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
    m_sortersRunning = int(shares);
    for (size_t share = 0; share < shares; ++share)
        m_sorters.emplace_back([this, share, shares] { SortShare(share, shares); });
}

bool TreeLoader::SortDone() const
{
    return m_sorted || (!m_sorters.empty() && m_sortersRunning == 0);
}

void TreeLoader::JoinSort()
{
    for (std::thread& sorter : m_sorters)
        sorter.join();
    m_sorters.clear();
}

void TreeLoader::CreateGroups(TTreeNodes& tree, TTreeNode* parent, Group& group, int level)
{
    if (level == m_depth - 1) {
        const Range& range = m_ranges[group.leafParent];
        tree.ReserveChildren(parent, int(range.end - range.begin));
        m_parentNodes[group.leafParent] = parent;
        return;
    }
    const CaptionOrder& order = CaptionOrder::Current();
    std::stable_sort(group.groups.begin(), group.groups.end(),
        [&](const auto& a, const auto& b) { return CaptionLess(order, a->caption, b->caption); });
    tree.ReserveChildren(parent, int(group.groups.size()));
    for (const auto& child : group.groups) {
        TTreeNode* node = tree.AddChild(parent, child->caption);
        node->SetStateIndex(level + 1);
        CreateGroups(tree, node, *child, level + 1);
    }
}

void TreeLoader::ReleaseLeafBlocks()
{
    for (const NodePool::Slot* block : m_leafBlocks)
        NodePool::Instance().SetRunLive(block, 0);
    m_leafBlocks.clear();
}

void TreeLoader::Build(TTreeNodes& tree)
{
    StartSort();
    JoinSort();
    m_sorted = true;
    m_lastGroup = nullptr;
    std::vector<quint32>().swap(m_order);

    // Every leaf to the slot of its node: the leaves of one parent side by
    // side, roughly in caption order, so that a view reading a level in
    // order reads memory in order. Each swap puts one leaf in its place.
    for (qsizetype i = 0; i < m_count; ++i) {
        Leaf& here = LeafAt(i);
        while (here.slot != quint32(i))
            std::swap(here, LeafAt(here.slot));
    }
    for (size_t block = 0; block < m_leafBlocks.size(); ++block) {
        size_t live = 0;
        const qsizetype end = std::min(m_count, qsizetype(block + 1) * kLeavesPerBlock);
        for (qsizetype i = qsizetype(block) * kLeavesPerBlock; i < end; ++i)
            live += LeafAt(i).dropped ? 0 : 1;
        NodePool::Instance().SetRunLive(m_leafBlocks[block], live);
    }

    tree.BeginLoad(std::move(m_captions));
    try {
        if (m_count > 0) {
            m_parentNodes.assign(m_leafParents.size(), nullptr);
            CreateGroups(tree, nullptr, m_root, 0);
            for (qsizetype i = 0; i < m_count; ++i) {
                const Leaf leaf = LeafAt(i);  // a copy: the node takes its slot
                if (leaf.dropped)
                    continue;
                TTreeNode* node = tree.AddLoadedChildInSlot(m_parentNodes[leaf.parent], CaptionOf(leaf),
                                                            DataOf(leaf), &SlotAt(i));
                node->SetStateIndex(m_depth);
            }
            for (TTreeNode* parent : m_parentNodes)
                tree.LeaveUnsorted(parent);
        }
    } catch (...) {
        m_leafBlocks.clear();  // the tree's now, whatever it holds
        tree.EndLoad();
        throw;
    }
    tree.EndLoad();
    // The slots are the tree's now.
    m_leafBlocks.clear();
    std::vector<QVariant>().swap(m_otherData);
}
