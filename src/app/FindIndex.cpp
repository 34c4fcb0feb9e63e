/*
 * Keeps folded company captions grouped by parent node. Start only lists the parents to read,
 * BuildSome reads them group by group, and the model's signals may change the tree in between. A
 * change under a parent still in m_unbuilt waits for that reading; otherwise its group is edited
 * at once. m_unbuilt and m_unbuiltSet hold the same nodes and must change together. In a group,
 * nodes and texts pair up by position, holes included.
 */
#include "app/FindIndex.h"

#include "platform/tree/TTreeNodes.h"
#include "platform/tree/TextFolding.h"

#include <QElapsedTimer>
#include <algorithm>

FindIndex::FindIndex(TTreeNodes& tree, QObject* parent)
    : QObject(parent)
    , m_tree(tree)
{
    connect(&tree, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (m_started)
            Inserted(m_tree.NodeAt(parent), first, last);
    });
    connect(&tree, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (m_started)
                    AboutToBeRemoved(m_tree.NodeAt(parent), first, last);
            });
    connect(&tree, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                // An empty role list means that anything may have changed, so it counts as a
                // caption change.
                if (!m_started || !(roles.isEmpty() || roles.contains(Qt::DisplayRole)))
                    return;
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                    if (TTreeNode* node = m_tree.NodeAt(topLeft.siblingAtRow(row)))
                        Renamed(node);
                }
            });
    connect(&tree, &QAbstractItemModel::modelReset, this, [this] {
        if (m_started) {
            // Drop also clears m_started, without which Start would return at once and leave the
            // nodes from before the reset in place.
            Drop();
            Start();
        }
    });
}

FindIndex::~FindIndex() = default;

void FindIndex::Start()
{
    if (m_started)
        return;
    m_started = true;
    // Every node with children, as they lie (nothing is sorted for this).
    std::vector<TTreeNode*> pending(m_tree.RootsAsTheyLie().begin(), m_tree.RootsAsTheyLie().end());
    while (!pending.empty()) {
        TTreeNode* node = pending.back();
        pending.pop_back();
        if (!node->HasChildren())
            continue;
        m_unbuilt.push_back(node);
        m_unbuiltSet.insert(node);
        for (TTreeNode* child : node->ChildrenAsTheyLie()) {
            if (child->HasChildren())
                pending.push_back(child);
        }
    }
    // Companies at the top, if any.
    for (TTreeNode* root : m_tree.RootsAsTheyLie()) {
        // These have no parent to put in m_unbuilt, so they are read at once, into the group under
        // nullptr.
        if (root->HasData())
            Add(nullptr, root);
    }
}

void FindIndex::Drop()
{
    m_started = false;
    m_groups = {};
    m_unbuilt = {};
    m_unbuiltSet = {};
}

void FindIndex::BuildSome(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!m_unbuilt.empty()) {
        TTreeNode* parent = m_unbuilt.back();
        m_unbuilt.pop_back();
        m_unbuiltSet.remove(parent);
        IndexGroup(parent);
        // Looked at after a group, so a call finishes at least one if any is left, and a large
        // group can overrun the budget. A budget of 0 reads exactly one.
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs)
            return;
    }
}

void FindIndex::IndexGroup(TTreeNode* parent)
{
    int companies = 0;
    for (const TTreeNode* child : parent->ChildrenAsTheyLie())
        companies += child->HasData();
    // Returns before m_groups[parent] would create an entry, so a parent of inner nodes alone gets
    // no group.
    if (companies == 0)
        return;
    Group& group = m_groups[parent];
    group.nodes.reserve(group.nodes.size() + size_t(companies));
    for (TTreeNode* child : parent->ChildrenAsTheyLie()) {
        if (child->HasData())
            Add(parent, child);
    }
    group.text.shrink_to_fit();
}

const FindIndex::Group* FindIndex::GroupOf(const TTreeNode* parent) const
{
    const auto found = m_groups.find(parent);
    return found == m_groups.end() ? nullptr : &found->second;
}

void FindIndex::Add(TTreeNode* parent, TTreeNode* node)
{
    Group& group = m_groups[parent];
    group.nodes.push_back(node);
    TextFolding::AppendFoldedUtf8(node->TextView(), group.text);
    group.text.push_back('\0');
}

void FindIndex::Remove(TTreeNode* parent, TTreeNode* node)
{
    const auto found = m_groups.find(parent);
    if (found == m_groups.end())
        return;
    Group& group = found->second;
    const auto at = std::find(group.nodes.begin(), group.nodes.end(), node);
    if (at == group.nodes.end())
        return;
    *at = nullptr;
    // The removed text stays, so later entries keep their positions. Of 4 entries, 2 holes are
    // left alone (4 > 4 fails); a third has the group swept down to 1.
    if (++group.holes * 2 > int(group.nodes.size()))
        Sweep(group);
}

// Copies the live entries, in order, to a new group whose holes start at 0. With texts a, b, c and
// the second node null, a and c remain. The start moves past a hole's text too, or later nodes
// would get the wrong captions.
void FindIndex::Sweep(Group& group)
{
    Group swept;
    swept.nodes.reserve(group.nodes.size() - size_t(group.holes));
    size_t start = 0;
    for (TTreeNode* node : group.nodes) {
        const size_t end = group.text.find('\0', start);
        if (node) {
            swept.nodes.push_back(node);
            swept.text.append(group.text, start, end - start + 1);
        }
        start = end + 1;
    }
    group = std::move(swept);
}

void FindIndex::Inserted(TTreeNode* parent, int first, int last)
{
    // A group not read yet reads its new children with the others.
    if (parent && m_unbuiltSet.contains(parent))
        return;
    for (int row = first; row <= last; ++row) {
        TTreeNode* node = m_tree.NodeAt(m_tree.index(row, 0, m_tree.IndexOf(parent)));
        if (node && node->HasData())
            Add(parent, node);
    }
}

// Runs while the rows are still in the tree, so their nodes can be looked up and their subtrees
// walked.
void FindIndex::AboutToBeRemoved(TTreeNode* parent, int first, int last)
{
    for (int row = first; row <= last; ++row) {
        TTreeNode* node = m_tree.NodeAt(m_tree.index(row, 0, m_tree.IndexOf(parent)));
        if (!node)
            continue;
        if (node->HasData())
            Remove(parent, node);
        ForgetSubtree(node);
    }
}

void FindIndex::ForgetSubtree(TTreeNode* node)
{
    if (!node->HasChildren())
        return;
    m_groups.erase(node);
    // Otherwise BuildSome would later read the children of a node that is gone.
    if (m_unbuiltSet.remove(node))
        m_unbuilt.erase(std::find(m_unbuilt.begin(), m_unbuilt.end(), node));
    for (TTreeNode* child : node->ChildrenAsTheyLie())
        ForgetSubtree(child);
}

void FindIndex::Renamed(TTreeNode* node)
{
    TTreeNode* parent = node->Parent();
    if (parent && m_unbuiltSet.contains(parent))
        return;
    if (node->HasData()) {
        // The new caption goes to the end of the group and leaves a hole at its old place, so a
        // group's order is not the tree's.
        Remove(parent, node);
        Add(parent, node);
    }
}
