#include "platform/treeview/ShownRows.h"

#include "platform/tree/TTreeNodes.h"

#include "platform/tree/TTreeNode.h"
#include "platform/tree/VisibleRows.h"

#include <algorithm>
#include <functional>

void ShownRows::Follow(int first, int count)
{
    count = std::max(count, 0);
    if (first == m_first && count == Count())
        return;
    std::vector<Row> rows(static_cast<size_t>(count));
    const int from = std::max(first, m_first);
    const int to = std::min(first + count, m_first + Count());
    for (int row = from; row < to; ++row)
        rows[static_cast<size_t>(row - first)] = m_rows[static_cast<size_t>(row - m_first)];
    m_first = first;
    m_rows = std::move(rows);
}

std::vector<const TTreeNode*> ShownRows::NodesByAddress() const
{
    std::vector<const TTreeNode*> nodes;
    nodes.reserve(m_rows.size());
    for (const Row& row : m_rows) {
        if (row.node)
            nodes.push_back(row.node);
    }
    std::sort(nodes.begin(), nodes.end(), std::less<>());
    return nodes;
}

void ShownRows::Forget()
{
    std::fill(m_rows.begin(), m_rows.end(), Row{});
}

quint64 ShownRows::LookOf(const TTreeNode* node, const VisibleRows& rows)
{
    quint64 look = (rows.IsExpanded(node) ? 1u : 0u) | (node->Owner()->MayHaveChildren(node) ? 2u : 0u);
    // Bit 63 stays clear: kUnknown is never a look. Ancestors more than 60
    // levels up are not compared.
    int bit = 2;
    for (const TTreeNode* up = node; up && bit < 63; up = up->Parent(), ++bit) {
        if (up->GetNextSibling())
            look |= quint64(1) << bit;
    }
    return look;
}

void ShownRows::Update(const VisibleRows& rows, int first, int count, const Changed& changed)
{
    const std::vector<const TTreeNode*> before = NodesByAddress();
    Follow(first, count);
    TTreeNode* node = rows.NodeAt(first);
    for (int row = first; row < first + Count(); ++row) {
        const quint64 look = node ? LookOf(node, rows) : 0;
        Row& shown = At(row);
        if (shown.node != node || shown.look != look) {
            changed(row, node, node && !std::binary_search(before.begin(), before.end(), node, std::less<>()));
            shown = {node, look};
        }
        if (node)
            node = rows.Below(node);
    }
}
