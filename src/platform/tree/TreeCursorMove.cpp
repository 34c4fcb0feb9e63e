#include "platform/tree/TreeCursorMove.h"

#include "platform/tree/TTreeNodes.h"

#include "platform/tree/TTreeNode.h"
#include "platform/tree/VisibleRows.h"

#include <algorithm>

TreeCursorMove TreeCursorMove::For(Key key, TTreeNode* current, const VisibleRows& rows, int rowsInView,
                                   bool intoChildren, bool leftmost)
{
    if (!current)
        return {rows.NodeAt(0)};
    auto orCurrent = [&](TTreeNode* node) { return TreeCursorMove{node ? node : current}; };
    switch (key) {
    case Key::Down:
    case Key::Next:
        return orCurrent(rows.Below(current));
    case Key::Up:
    case Key::Previous:
        return orCurrent(rows.Above(current));
    case Key::PageDown:
        return orCurrent(rows.NodeAt(std::min(rows.RowOf(current) + rowsInView, rows.Count() - 1)));
    case Key::PageUp:
        return orCurrent(rows.NodeAt(std::max(rows.RowOf(current) - rowsInView, 0)));
    case Key::Home:
        return orCurrent(rows.NodeAt(0));
    case Key::End:
        return orCurrent(rows.Last());
    case Key::Left:
        if (rows.IsExpanded(current) && current->Owner()->MayHaveChildren(current) && leftmost)
            return {current, Also::Collapse};
        if (intoChildren && current->Parent())
            return {current->Parent()};
        return {current, Also::ScrollLeft};
    case Key::Right:
        if (current->Owner()->MayHaveChildren(current) && !rows.IsExpanded(current))
            return {current, Also::Expand};
        if (intoChildren && current->HasChildren())
            return {current->GetFirstChild()};
        return {current, Also::ScrollRight};
    }
    return {current};
}
