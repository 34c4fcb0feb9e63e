#pragma once

#include <QHash>
#include <vector>

class TTreeNode;
class TTreeNodes;

// Which nodes of a tree are expanded, and the rows that makes: every root,
// and below each expanded node whose ancestors are all expanded its children.
// A node's row and the node at a row are worked out from the expanded nodes
// alone, never by walking the rows, so a change costs the same whether the
// level it touches has ten children or a hundred thousand.
//
// Kept per expanded node: the rows below it while it is expanded. Kept per
// level: which of its children carry state (are expanded, or have expanded
// nodes below them); a row is a child's position plus the rows below the
// expanded children before it. Levels are usually opened by hand, so those
// lists are short.
class VisibleRows {
public:
    // Of no tree: no rows until one is assigned.
    VisibleRows() = default;
    explicit VisibleRows(const TTreeNodes& nodes);

    int Count() const;  // rows shown
    bool IsExpanded(const TTreeNode* node) const;
    // A node may be expanded before it has children: they show once added.
    // Both return whether anything changed.
    bool Expand(const TTreeNode* node);
    bool Collapse(const TTreeNode* node);

    // The row of node, or -1 when a collapsed ancestor hides it.
    int RowOf(const TTreeNode* node) const;
    // The node shown at row, nullptr when row is out of range.
    TTreeNode* NodeAt(int row) const;
    // The nodes of the rows below and above node's row (nullptr at the ends).
    TTreeNode* Below(const TTreeNode* node) const;
    TTreeNode* Above(const TTreeNode* node) const;
    TTreeNode* Last() const;

    // What the tree tells its views. parent nullptr: the roots.
    void Inserted(const TTreeNode* parent, int count);
    // Before the children first..last of parent go, while they still exist.
    void AboutToRemove(const TTreeNode* parent, int first, int last);
    // Nothing expanded (a new tree, or everything collapsed).
    void Reset();

private:
    struct State {
        bool expanded = false;
        int below = 0;  // rows below the node while expanded (kept while it is)
        std::vector<const TTreeNode*> children;  // children that have a State
    };
    // The hidden root (key nullptr) always has a State and counts as expanded.
    const State* Find(const TTreeNode* node) const;
    State& Make(const TTreeNode* node);
    int ChildCount(const TTreeNode* parent) const;
    TTreeNode* ChildAt(const TTreeNode* parent, int row) const;
    // The rows node takes: itself and, while expanded, those below it.
    int Span(const TTreeNode* node) const;
    // below of node changed by delta: its expanded ancestors change with it.
    void Propagate(const TTreeNode* node, int delta);
    // node's State goes when it carries nothing any more.
    void Prune(const TTreeNode* node);
    void Forget(const TTreeNode* node);  // node's State and every State below it
    // Children of parent that are expanded, in row order.
    std::vector<const TTreeNode*> ExpandedChildren(const State& parent) const;

    const TTreeNodes* m_nodes = nullptr;
    QHash<const TTreeNode*, State> m_states;
};
