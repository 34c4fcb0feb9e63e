/*
 * Maps row numbers to tree nodes and back from the expansion state alone, without keeping a list
 * of rows. Each State sits in a hash under its node; the entry for nullptr stands for the hidden
 * root, so its below is the total number of rows. Expand and Collapse change one entry and hand
 * the difference to Propagate, which carries it up; RowOf and NodeAt then read these sums on their
 * way up or down. The tree has to report its changes through Inserted and AboutToRemove, or the
 * sums no longer match the positions the nodes give.
 */
#include "platform/tree/VisibleRows.h"

#include "platform/tree/TTreeNodes.h"

#include <algorithm>

VisibleRows::VisibleRows(const TTreeNodes& nodes)
    : m_nodes(&nodes)
{
    Reset();
}

int VisibleRows::Count() const
{
    const State* root = Find(nullptr);
    return root ? root->below : 0;
}

const VisibleRows::State* VisibleRows::Find(const TTreeNode* node) const
{
    const auto it = m_states.constFind(node);
    return it == m_states.cend() ? nullptr : &it.value();
}

bool VisibleRows::IsExpanded(const TTreeNode* node) const
{
    const State* state = node ? Find(node) : nullptr;
    return state && state->expanded;
}

int VisibleRows::ChildCount(const TTreeNode* parent) const
{
    return parent ? parent->Count() : m_nodes->RootCount();
}

TTreeNode* VisibleRows::ChildAt(const TTreeNode* parent, int row) const
{
    if (parent)
        return parent->Item(row);
    return m_nodes->NodeAt(m_nodes->index(row, 0));
}

int VisibleRows::Span(const TTreeNode* node) const
{
    const State* state = Find(node);
    return 1 + (state && state->expanded ? state->below : 0);
}

// A State for node, and one for each of its ancestors that lacked it, each
// listed among its parent's children with a State.
VisibleRows::State& VisibleRows::Make(const TTreeNode* node)
{
    // The recursion ends at the latest at the root, whose State Reset creates under nullptr.
    if (State* state = const_cast<State*>(Find(node)))
        return *state;
    const TTreeNode* parent = node->Parent();
    Make(parent).children.push_back(node);
    return m_states[node];  // after the parent: inserting may move States
}

void VisibleRows::Propagate(const TTreeNode* node, int delta)
{
    if (delta == 0)
        return;
    // Starts at the parent: node's own below is left to the caller, and the walk ends after the
    // root has been updated.
    for (const TTreeNode* child = node; child;) {
        const TTreeNode* parent = child->Parent();
        State& state = m_states[parent];
        if (parent && !state.expanded)
            return;  // hidden: a collapsed node's rows count again when it opens
        state.below += delta;
        child = parent;
    }
}

bool VisibleRows::Expand(const TTreeNode* node)
{
    if (!node || IsExpanded(node))
        return false;
    State& state = Make(node);
    state.expanded = true;
    // States below a collapsed node are kept, so what was open deeper down shows again: 3
    // children, one of them expanded with 2 rows below it, give 3 + 2 = 5.
    int below = ChildCount(node);
    for (const TTreeNode* child : state.children) {
        const State* childState = Find(child);
        if (childState->expanded)
            below += childState->below;
    }
    m_states[node].below = below;
    Propagate(node, below);
    return true;
}

bool VisibleRows::Collapse(const TTreeNode* node)
{
    if (!IsExpanded(node))
        return false;
    State& state = m_states[node];
    state.expanded = false;
    // The ancestors must lose the old sum before it is set to zero.
    Propagate(node, -state.below);
    state.below = 0;
    Prune(node);
    return true;
}

void VisibleRows::Prune(const TTreeNode* node)
{
    while (node) {
        const State* state = Find(node);
        // A collapsed node with listed children stays, since it remembers which of them to show
        // open later. Removing one State can leave the parent with nothing to carry, hence the
        // climb.
        if (!state || state->expanded || !state->children.empty())
            return;
        const TTreeNode* parent = node->Parent();
        m_states.remove(node);
        auto& siblings = m_states[parent].children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), node));
        node = parent;
    }
}

void VisibleRows::Forget(const TTreeNode* node)
{
    const auto it = m_states.find(node);
    if (it == m_states.end())
        return;
    // Taken out first, because erasing the entry destroys the list. The parent's list still names
    // node afterwards; the caller has to remove it there.
    const std::vector<const TTreeNode*> children = std::move(it->children);
    m_states.erase(it);
    for (const TTreeNode* child : children)
        Forget(child);
}

void VisibleRows::Reset()
{
    m_states.clear();
    State& root = m_states[nullptr];
    root.expanded = true;
    root.below = m_nodes->RootCount();
}

void VisibleRows::Inserted(const TTreeNode* parent, int count)
{
    // Rows under a collapsed parent are not counted; Expand asks for the child count afresh when
    // it opens.
    if (parent && !IsExpanded(parent))
        return;
    m_states[parent].below += count;
    if (parent)
        Propagate(parent, count);
}

void VisibleRows::AboutToRemove(const TTreeNode* parent, int first, int last)
{
    State* state = const_cast<State*>(Find(parent));
    if (!state)
        return;  // nothing expanded there, and a collapsed parent shows no rows
    // Each child going takes its own row and, if expanded, those below: removing two children, one
    // with 4 rows below it, takes 2 + 4 = 6 rows.
    int rows = last - first + 1;
    std::vector<const TTreeNode*> going;
    for (const TTreeNode* child : state->children) {
        const int row = child->Index();
        if (row >= first && row <= last) {
            going.push_back(child);
            rows += Span(child) - 1;
        }
    }
    if (!parent || state->expanded) {
        state->below -= rows;
        if (parent)
            Propagate(parent, -rows);
    }
    // Comes after the counting, as Span reads the States that Forget erases. The parent's list is
    // looked up again each time because erasing from the hash may move its entries.
    for (const TTreeNode* child : going) {
        Forget(child);
        auto& children = m_states[parent].children;
        children.erase(std::find(children.begin(), children.end(), child));
    }
    if (parent)
        Prune(parent);
}

std::vector<const TTreeNode*> VisibleRows::ExpandedChildren(const State& parent) const
{
    // The stored list is in the order the States were made, and positions shift as siblings come
    // and go, so the order is worked out at each call.
    std::vector<std::pair<int, const TTreeNode*>> byRow;
    for (const TTreeNode* child : parent.children) {
        if (Find(child)->expanded)
            byRow.emplace_back(child->Index(), child);
    }
    std::sort(byRow.begin(), byRow.end());
    std::vector<const TTreeNode*> expanded;
    expanded.reserve(byRow.size());
    for (const auto& [row, child] : byRow)
        expanded.push_back(child);
    return expanded;
}

int VisibleRows::RowOf(const TTreeNode* node) const
{
    if (!node)
        return -1;
    // Starting at -1 makes the first root row 0. With roots A (expanded, children a and b) and B,
    // b gives -1 + 2 = 1, then A adds 0 + 1, so row 2; B has offset 1 + 2 = 3, so row 3.
    int row = -1;
    for (const TTreeNode* child = node; child;) {
        const TTreeNode* parent = child->Parent();
        const State* state = Find(parent);
        if (parent && !(state && state->expanded))
            return -1;
        const int index = child->Index();
        int offset = index;
        for (const TTreeNode* sibling : state->children) {
            const State* siblingState = Find(sibling);
            if (siblingState->expanded && sibling->Index() < index)
                offset += siblingState->below;
        }
        row += offset + 1;
        child = parent;
    }
    return row;
}

TTreeNode* VisibleRows::NodeAt(int row) const
{
    if (row < 0 || row >= Count())
        return nullptr;
    const TTreeNode* parent = nullptr;
    for (;;) {
        // row counts from the first child of parent.
        int skipped = 0;  // rows below the expanded children passed so far
        bool descended = false;
        // In that same tree row 2 lies within A's two rows below, becomes 2 - 1 = 1 and descends
        // to b; row 3 lies past them, so skipped is 2 and the root at 3 - 2 = 1 is B.
        for (const TTreeNode* child : ExpandedChildren(*Find(parent))) {
            const int childRow = child->Index() + skipped;
            if (row <= childRow)
                return ChildAt(parent, row - skipped);
            const int below = Find(child)->below;
            if (row <= childRow + below) {
                row -= childRow + 1;
                parent = child;
                descended = true;
                break;
            }
            skipped += below;
        }
        if (!descended)
            return ChildAt(parent, row - skipped);
    }
}

TTreeNode* VisibleRows::Below(const TTreeNode* node) const
{
    if (!node)
        return nullptr;
    if (IsExpanded(node) && node->HasChildren())
        return node->GetFirstChild();
    // Without shown children, the next row is the next sibling of the node or of its nearest
    // ancestor that has one.
    for (const TTreeNode* up = node; up; up = up->Parent()) {
        if (TTreeNode* next = up->GetNextSibling())
            return next;
    }
    return nullptr;
}

TTreeNode* VisibleRows::Above(const TTreeNode* node) const
{
    if (!node)
        return nullptr;
    TTreeNode* previous = node->GetPrevSibling();
    if (!previous)
        return node->Parent();
    // The row above a node is the deepest last one shown under its previous sibling. An expanded
    // node may have no children, so both are checked.
    while (IsExpanded(previous) && previous->HasChildren())
        previous = previous->GetLastChild();
    return previous;
}

TTreeNode* VisibleRows::Last() const
{
    const int roots = m_nodes->RootCount();
    TTreeNode* last = roots > 0 ? ChildAt(nullptr, roots - 1) : nullptr;
    while (last && IsExpanded(last) && last->HasChildren())
        last = last->GetLastChild();
    return last;
}
