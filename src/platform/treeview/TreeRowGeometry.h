#pragma once

#include "platform/tree/TTreeNode.h"

#include <QRect>

// Where a tree view's rows are in its viewport: every row equally high, each
// level indent pixels right of its parent, the view scrolled by whole rows
// down and by pixels across. Taken afresh from the view whenever it is needed.
struct TreeRowGeometry {
    int rowHeight = 1;
    int indent = 0;
    int firstRow = 0;  // the row at the top of the viewport
    int xOffset = 0;   // pixels scrolled to the right
    int rowWidth = 0;  // from the rows' left edge, scrolled

    // The row at viewport y, whether it exists or not.
    int RowAt(int y) const { return firstRow + (y >= 0 ? y / rowHeight : (y - rowHeight + 1) / rowHeight); }
    // x of node's branch indicator, unscrolled.
    int LevelStart(const TTreeNode* node) const { return node->Level() * indent; }
    // The whole row.
    QRect RowRect(int row) const { return QRect(-xOffset, (row - firstRow) * rowHeight, rowWidth, rowHeight); }
    // The row right of node's expander.
    QRect CaptionRect(const TTreeNode* node, int row) const
    {
        QRect rect = RowRect(row);
        rect.setLeft(LevelStart(node) + indent - xOffset);
        return rect;
    }
};
