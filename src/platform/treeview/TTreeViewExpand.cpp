#include "platform/treeview/TTreeView.h"

#include <vector>

// Expanding and collapsing: which nodes show their children, a level not
// read yet read first.

bool TTreeView::isExpanded(const QModelIndex& index) const
{
    return m_rows.IsExpanded(NodeAt(index));
}

void TTreeView::expand(const QModelIndex& index)
{
    if (TTreeNode* node = NodeAt(index))
        SetExpanded(node, true);
}

void TTreeView::collapse(const QModelIndex& index)
{
    if (TTreeNode* node = NodeAt(index))
        SetExpanded(node, false);
}

void TTreeView::expandRecursively(const QModelIndex& index)
{
    // Children not read yet are read on the way down: every node below is
    // shown, as asked.
    if (!ReadBeforeExpanding(index))
        return;
    TTreeNode* top = NodeAt(index);
    if (!top)
        return;
    const bool topWasExpanded = m_rows.IsExpanded(top);
    std::vector<QPersistentModelIndex> pending{QPersistentModelIndex(index)};
    while (!pending.empty()) {
        const QPersistentModelIndex at = pending.back();
        pending.pop_back();
        if (!ReadBeforeExpanding(at))
            continue;
        TTreeNode* node = NodeAt(at);
        if (!node || !node->HasChildren())
            continue;
        m_rows.Expand(node);
        for (TTreeNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (m_items->MayHaveChildren(child))
                pending.push_back(QPersistentModelIndex(IndexOf(child)));
        }
    }
    m_layout.UpdateScrollRanges();
    scheduleDelayedItemsLayout();
    if (!topWasExpanded)
        m_accessibleEvents.ExpandedChanged(top, true);
}

void TTreeView::expandAll()
{
    for (TTreeNode* root = m_items->GetFirstNode(); root; root = root->GetNextSibling())
        expandRecursively(IndexOf(root));
}

void TTreeView::collapseAll()
{
    m_rows.Reset();  // nothing expanded
    m_layout.UpdateScrollRanges();
    scheduleDelayedItemsLayout();
}

bool TTreeView::ReadBeforeExpanding(const QModelIndex& index)
{
    if (!index.isValid() || !m_items->canFetchMore(index))
        return index.isValid();
    // The reading may find the node gone from the database, and take it out.
    const QPersistentModelIndex kept(index);
    m_items->fetchMore(index);
    return kept.isValid();
}

void TTreeView::SetExpanded(TTreeNode* node, bool expanded)
{
    if (expanded && !ReadBeforeExpanding(IndexOf(node)))
        return;
    if (!(expanded ? m_rows.Expand(node) : m_rows.Collapse(node)))
        return;
    m_layout.UpdateScrollRanges();
    // Rows from the node's down move: they are painted, and the nodes new to
    // the view measured, once the event is done.
    ScheduleGeometryUpdate();
    m_accessibleEvents.ExpandedChanged(node, expanded);
}

