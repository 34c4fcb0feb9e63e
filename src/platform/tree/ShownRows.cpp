/*
 * Moves a window of remembered rows along with the rows in view, lists the remembered nodes, and
 * blanks the window when nothing in it may be relied on.
 */
#include "platform/tree/ShownRows.h"

#include <algorithm>
#include <functional>

void ShownRows::Follow(int first, int count)
{
    count = std::max(count, 0);
    if (first == m_first && count == Count())
        return;
    std::vector<Row> rows(static_cast<size_t>(count));
    // Only the overlap is copied: going from rows 10..14 to 12..16 keeps 12..14 and leaves 15 and
    // 16 unknown.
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
