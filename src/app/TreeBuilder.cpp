#include "app/TreeBuilder.h"

#include "platform/tree/CaptionOrder.h"

#include <algorithm>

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

TreeBuilder::TreeBuilder(int depth, qsizetype expectedPaths)
    : m_depth(std::max(depth, 1))
{
    Q_UNUSED(expectedPaths);
    if (m_depth == 1)
        m_leafParents.push_back(&m_root);
}

TreeBuilder::~TreeBuilder()
{
    m_cancel = true;
    JoinSort();
}

TreeBuilder::Group& TreeBuilder::GroupOf(const TStringList& path)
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

void TreeBuilder::Add(const TStringList& path, const QVariant& data)
{
    Q_ASSERT(path.size() == m_depth && m_sorters.empty() && !m_sorted);
    const Group& parent = m_depth == 1 ? m_root : GroupOf(path);
    const QStringView caption = m_captions->Keep(path.last());
    Leaf leaf{caption.isEmpty() ? nullptr : caption.data(), quint32(caption.size()), parent.leafParent,
              quint32(qHash(caption)), data.typeId(), 0};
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
        m_leafBlocks.push_back(std::make_unique_for_overwrite<Leaf[]>(size_t(kLeavesPerBlock)));
    LeafAt(m_count++) = leaf;
}

QVariant TreeBuilder::DataOf(const Leaf& leaf) const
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

// Brings one parent's equal captions together and keeps of each the first
// one added. The leaves are ordered by the hash of their caption, which
// compares two numbers side by side in memory instead of two captions far
// apart; captions are compared only where hashes are equal. Their caption
// order is left to the tree: it sorts a level when it is first looked at, so
// a level nobody opens costs no collation at all.
void TreeBuilder::SortRange(Range& range)
{
    const quint32 size = range.end - range.begin;
    if (size < 2)
        return;
    struct Entry {
        quint32 hash;
        quint32 leaf;
    };
    std::vector<Entry> entries(size);  // each range is one thread's alone
    for (quint32 i = 0; i < size; ++i) {
        const quint32 leaf = m_order[range.begin + i];
        entries[i] = Entry{LeafAt(leaf).hash, leaf};
    }
    std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
        if (a.hash != b.hash)
            return a.hash < b.hash;
        const int byText = CaptionOf(LeafAt(a.leaf)).compare(CaptionOf(LeafAt(b.leaf)));
        if (byText != 0)
            return byText < 0;
        return a.leaf < b.leaf;  // the first added first
    });
    quint32 kept = range.begin;
    for (quint32 i = 0; i < size; ++i) {
        if (i > 0 && entries[i].hash == entries[i - 1].hash
            && CaptionOf(LeafAt(entries[i].leaf)) == CaptionOf(LeafAt(entries[i - 1].leaf)))
            continue;
        m_order[kept++] = entries[i].leaf;
    }
    range.end = kept;
}

void TreeBuilder::SortShare(size_t share, size_t shares)
{
    for (size_t i = share; i < m_ranges.size() && !m_cancel; i += shares)
        SortRange(m_ranges[i]);
    --m_sortersRunning;
}

void TreeBuilder::StartSort()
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

bool TreeBuilder::SortDone() const
{
    return m_sorted || (!m_sorters.empty() && m_sortersRunning == 0);
}

void TreeBuilder::JoinSort()
{
    for (std::thread& sorter : m_sorters)
        sorter.join();
    m_sorters.clear();
}

void TreeBuilder::CreateGroups(TTreeNodes& tree, TTreeNode* parent, Group& group, int level)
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

void TreeBuilder::Build(TTreeNodes& tree)
{
    StartSort();
    JoinSort();
    m_sorted = true;
    m_lastGroup = nullptr;
    // Which leaves stay: the first of each caption under its parent.
    std::vector<bool> kept(size_t(m_count), false);
    for (const Range& range : m_ranges) {
        for (quint32 i = range.begin; i < range.end; ++i)
            kept[m_order[i]] = true;
    }
    std::vector<quint32>().swap(m_order);

    tree.BeginLoad(std::move(m_captions));
    try {
        if (m_count > 0) {
            m_parentNodes.assign(m_leafParents.size(), nullptr);
            CreateGroups(tree, nullptr, m_root, 0);
            // The leaves in the order they came: each level's order is the
            // tree's to settle when it is first looked at, and each block of
            // leaves can go as soon as its nodes stand.
            for (qsizetype i = 0; i < m_count; ++i) {
                const Leaf& leaf = LeafAt(i);
                if (kept[size_t(i)]) {
                    TTreeNode* node = tree.AddLoadedChild(m_parentNodes[leaf.parent], CaptionOf(leaf), DataOf(leaf));
                    node->SetStateIndex(m_depth);
                }
                if ((i + 1) % kLeavesPerBlock == 0)
                    m_leafBlocks[size_t(i / kLeavesPerBlock)].reset();
            }
            for (TTreeNode* parent : m_parentNodes)
                tree.LeaveUnsorted(parent);
        }
    } catch (...) {
        tree.EndLoad();
        throw;
    }
    tree.EndLoad();
    // What the tree now holds is no longer needed here.
    m_leafBlocks.clear();
    std::vector<QVariant>().swap(m_otherData);
}
