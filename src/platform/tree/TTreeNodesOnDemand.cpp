#include "platform/tree/TTreeNodes.h"

#include "platform/tree/ETreeViewError.h"

#include <limits>

// Children read on demand, and a level added in one piece: a tree that reads
// its levels from elsewhere only when they are looked at.

void TTreeNodes::SetChildrenUnread(TTreeNode* node, bool unread)
{
    if (!node || node->Owner() != this)
        return;
    const bool was = ChildrenUnread(node);
    if (unread == was)
        return;
    if (unread)
        m_unread.insert(node);
    else
        m_unread.remove(node);
    // The expander comes or goes.
    if (!node->HasChildren())
        NodeChanged(node, Qt::DisplayRole);
}

bool TTreeNodes::ReadChildren(TTreeNode* node)
{
    if (!node || !ChildrenUnread(node))
        return false;
    // Marked read first: what the reading adds goes in as into any node.
    m_unread.remove(node);
    if (OnReadChildren) {
        try {
            OnReadChildren(*node);
        } catch (...) {
            if (node->Owner() == this && !node->HasChildren())
                m_unread.insert(node);
            throw;
        }
    }
    return true;
}

bool TTreeNodes::canFetchMore(const QModelIndex& parent) const
{
    return parent.isValid() && ChildrenUnread(NodeAt(parent));
}

void TTreeNodes::fetchMore(const QModelIndex& parent)
{
    ReadChildren(NodeAt(parent));
}

void TTreeNodes::AddSortedChildren(TTreeNode* parent, std::vector<NewChild> children)
{
    TTreeNode* container = Container(parent);
    if (container->Owner() != this || container->HasChildren() || m_loading
        || children.size() > size_t(std::numeric_limits<int>::max() - m_count))
        throw ETreeViewError(QStringLiteral("Unable to insert an item"));
    if (children.empty())
        return;
    // Nobody sees the rows before they stand in order: they are made, sorted
    // and announced as one insertion (a notice per row would cost more than
    // the rows themselves).
    beginInsertRows(IndexOf(parent), 0, int(children.size()) - 1);
    m_loading = true;
    for (NewChild& child : children) {
        TTreeNode* node = AddNode(parent, child.text, false, child.data);
        node->SetStateIndex(child.stateIndex);
    }
    FullSort(container, true);
    m_loading = false;
    endInsertRows();
}
