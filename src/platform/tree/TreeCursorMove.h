#pragma once


class TTreeNode;
class VisibleRows;

// Where a cursor key takes a tree view's current row, and what else it does.
// Left closes an open node and Right opens a closed one; otherwise they go to
// the parent or the first child where the style says so, or scroll across.
struct TreeCursorMove {
    // As QAbstractItemView's cursor actions (which it keeps to its views),
    // in their order.
    enum class Key { Up, Down, Left, Right, Home, End, PageUp, PageDown, Next, Previous };
    enum class Also { Nothing, Expand, Collapse, ScrollLeft, ScrollRight };
    TTreeNode* to = nullptr;  // the node of the new current row
    Also also = Also::Nothing;  // done to the shown node the cursor was on

    // current: the shown node the cursor is on (nullptr: none); intoChildren:
    // the style's SH_ItemView_ArrowKeysNavigateIntoChildren; leftmost: the
    // view is scrolled all the way left.
    static TreeCursorMove For(Key key, TTreeNode* current, const VisibleRows& rows, int rowsInView,
                              bool intoChildren, bool leftmost);
};
