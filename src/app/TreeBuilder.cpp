#include "app/TreeBuilder.h"

#include "platform/tree/CaptionOrder.h"

#include <QCollatorSortKey>
#include <QElapsedTimer>
#include <algorithm>
#include <numeric>

namespace {

// From this size on a level is sorted on precomputed collation keys.
constexpr size_t kSortKeyThreshold = 64;

// The caption order, and among captions it holds equal, code-unit order:
// equal captions stay in the order they came.
bool CaptionLess(const CaptionOrder& order, const QString& a, const QString& b)
{
    const int byOrder = order.Compare(a, b);
    if (byOrder != 0)
        return byOrder < 0;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

TreeBuilder::TreeBuilder(int depth)
    : m_depth(std::max(depth, 1))
{
    if (m_depth == 1)
        m_leafParents.push_back(&m_root);
}

TreeBuilder::~TreeBuilder() = default;

TreeBuilder::Group& TreeBuilder::GroupOf(const TStringList& path)
{
    const qsizetype inner = m_depth - 1;
    if (m_lastGroup && std::equal(path.begin(), path.begin() + inner, m_lastPrefix.begin(), m_lastPrefix.end()))
        return *m_lastGroup;
    Group* group = &m_root;
    for (qsizetype i = 0; i < inner; ++i) {
        Group*& child = group->childIndex[path[i]];
        if (!child) {
            group->groups.push_back(std::make_unique<Group>());
            child = group->groups.back().get();
            child->caption = path[i];
            if (i == inner - 1)
                m_leafParents.push_back(child);
        }
        group = child;
    }
    m_lastPrefix = path.mid(0, inner);
    m_lastGroup = group;
    return *group;
}

void TreeBuilder::Add(const TStringList& path, const QVariant& data)
{
    Q_ASSERT(path.size() == m_depth);
    GroupOf(path).leaves.push_back(Leaf{path.last(), data});
    ++m_count;
}

// Sorts the leaves into caption order and keeps, of several equal captions,
// the first one added.
void TreeBuilder::SortLeaves(Group& parent)
{
    auto& leaves = parent.leaves;
    if (leaves.size() < 2)
        return;
    const CaptionOrder& order = CaptionOrder::Current();
    std::vector<uint32_t> positions(leaves.size());
    std::iota(positions.begin(), positions.end(), 0u);
    if (leaves.size() >= kSortKeyThreshold) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(leaves.size());
        for (const Leaf& leaf : leaves)
            keys.push_back(order.SortKey(leaf.caption));
        std::stable_sort(positions.begin(), positions.end(), [&](uint32_t a, uint32_t b) {
            const int byKey = keys[a].compare(keys[b]);
            if (byKey != 0)
                return byKey < 0;
            return QString::compare(leaves[a].caption, leaves[b].caption, Qt::CaseSensitive) < 0;
        });
    } else {
        std::stable_sort(positions.begin(), positions.end(),
            [&](uint32_t a, uint32_t b) { return CaptionLess(order, leaves[a].caption, leaves[b].caption); });
    }
    std::vector<Leaf> sorted;
    sorted.reserve(leaves.size());
    for (uint32_t position : positions) {
        Leaf& leaf = leaves[position];
        // Equal captions are next to each other, the first added first.
        if (!sorted.empty() && sorted.back().caption == leaf.caption)
            continue;
        sorted.push_back(std::move(leaf));
    }
    leaves = std::move(sorted);
}

void TreeBuilder::SortGroups(Group& parent)
{
    const CaptionOrder& order = CaptionOrder::Current();
    std::stable_sort(parent.groups.begin(), parent.groups.end(),
        [&](const auto& a, const auto& b) { return CaptionLess(order, a->caption, b->caption); });
}

bool TreeBuilder::Sort(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    while (m_leafParentsSorted < m_leafParents.size()) {
        SortLeaves(*m_leafParents[m_leafParentsSorted++]);
        if (clock.elapsed() >= budgetMs)
            break;
    }
    return m_leafParentsSorted == m_leafParents.size();
}

void TreeBuilder::Create(TTreeNodes& tree, TTreeNode* parent, Group& group, int level)
{
    if (level == m_depth - 1) {
        for (Leaf& leaf : group.leaves) {
            TTreeNode* node = tree.AddChildObject(parent, leaf.caption, leaf.data);
            node->SetStateIndex(level + 1);
        }
        std::vector<Leaf>().swap(group.leaves);
        return;
    }
    SortGroups(group);
    for (const auto& child : group.groups) {
        TTreeNode* node = tree.AddChild(parent, child->caption);
        node->SetStateIndex(level + 1);
        Create(tree, node, *child, level + 1);
    }
    std::vector<std::unique_ptr<Group>>().swap(group.groups);
    group.childIndex.clear();
}

void TreeBuilder::Build(TTreeNodes& tree)
{
    while (!Sort(1000)) {
    }
    m_lastGroup = nullptr;
    tree.BeginLoad();
    try {
        Create(tree, nullptr, m_root, 0);
    } catch (...) {
        tree.EndLoad();
        throw;
    }
    tree.EndLoad();
    m_leafParents.clear();
    m_leafParentsSorted = 0;
    m_count = 0;
}
