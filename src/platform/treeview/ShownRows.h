#pragma once

#include <QtGlobal>
#include <functional>
#include <vector>

class TTreeNode;
class VisibleRows;

// What the rows in view show on screen, row by row: the node drawn there and
// the parts of its look that a change elsewhere in the tree can alter
// (LookOf). After a change the view compares them with the tree and
// repaints only the rows that differ; a post that moves one leaf repaints the
// rows between its old and new place, not the whole view.
class ShownRows {
public:
    static constexpr quint64 kUnknown = ~quint64(0);
    struct Row {
        const TTreeNode* node = nullptr;  // nullptr: a blank row, or not known
        quint64 look = kUnknown;
    };

    // What of a node's row a change elsewhere in the tree can alter: whether
    // it is expanded and has children, and which of it and its ancestors
    // have a sibling below (the branch lines).
    static quint64 LookOf(const TTreeNode* node, const VisibleRows& rows);

    // Rows first..first+count-1 are in view now, showing what rows makes of
    // the tree: changed(row, node, newToView) for each row that shows another
    // node or look than it did (node nullptr: a blank row; newToView: no row
    // in view showed node before), which is then known to show it.
    using Changed = std::function<void(int row, const TTreeNode* node, bool newToView)>;
    void Update(const VisibleRows& rows, int first, int count, const Changed& changed);

    // Rows first..first+count-1 are the ones in view. Rows that stay keep
    // what they show (a scroll moves their pixels with them); rows that come
    // into view are not known yet.
    void Follow(int first, int count);
    int First() const { return m_first; }
    int Count() const { return static_cast<int>(m_rows.size()); }
    // A row in view.
    Row& At(int row) { return m_rows[static_cast<size_t>(row - m_first)]; }
    // The nodes the rows show, sorted by address (for a binary search).
    std::vector<const TTreeNode*> NodesByAddress() const;

    // Nothing is known: every row is drawn and measured afresh.
    void Forget();
    // Rows whose node is about to go (gone(node) holds) become unknown, so a
    // node made later at the same address is never taken for the old one.
    template <class Gone>
    void ForgetIf(Gone&& gone)
    {
        for (Row& row : m_rows) {
            if (row.node && gone(row.node))
                row = Row{};
        }
    }

private:
    int m_first = 0;
    std::vector<Row> m_rows;
};
