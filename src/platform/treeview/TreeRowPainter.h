#pragma once

#include "platform/treeview/TreeRowGeometry.h"

#include <QStyleOptionViewItem>

class QAbstractItemView;
class QPainter;
class TTreeNodes;
class VisibleRows;

// Draws a tree view's rows as the style draws a tree's: the row's background
// (the highlight across the whole row when it is selected), the node's
// expander and a line for each ancestor with a sibling below it, then the
// caption and its state image through the view's item delegate.
class TreeRowPainter {
public:
    // base: the view's own item option (initViewItemOption).
    TreeRowPainter(const QAbstractItemView& view, const TTreeNodes& items, const VisibleRows& rows,
                   const TreeRowGeometry& geometry, const QStyleOptionViewItem& base);

    // The row's option: state, palette and the rectangle of its caption.
    QStyleOptionViewItem Option(const TTreeNode* node, int row) const;
    // Qt keeps the selection highlighted (in the inactive colours) when the
    // view loses focus; hiding it means painting it like an unselected row.
    // palette with the inactive highlight as hide asks (defaults: the style's).
    static QPalette SelectionPalette(QPalette palette, const QPalette& defaults, bool hide);

    // What shows while the mouse rests on the row: its caption where the
    // tree cuts it off, then the node's description; empty for neither.
    QString ToolTip(const TTreeNode* node, int row) const;
    // The viewport's area: its background, and every row in it.
    void Paint(QPainter& painter, const QRect& area) const;

private:
    void DrawRow(QPainter& painter, const TTreeNode* node, int row) const;

    const QAbstractItemView& m_view;
    const TTreeNodes& m_items;
    const VisibleRows& m_rows;
    const TreeRowGeometry m_geometry;
    const QStyleOptionViewItem m_base;
};
