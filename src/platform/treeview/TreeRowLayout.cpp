#include "platform/treeview/TreeRowLayout.h"

#include "platform/tree/TTreeNodes.h"
#include "platform/tree/VisibleRows.h"

#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <optional>

TreeRowLayout::TreeRowLayout(QAbstractItemView& view, const VisibleRows& rows, const QPointer<TImageList>& stateImages,
                             Hooks hooks)
    : m_view(view)
    , m_rows(rows)
    , m_stateImages(stateImages)
    , m_hooks(std::move(hooks))
    , m_indent(view.style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, &view))
{
}

void TreeRowLayout::SetIndent(int indent)
{
    m_indent = indent;
    m_contentWidth = 0;
    m_shown.Forget();
}

void TreeRowLayout::ForgetWidth()
{
    m_contentWidth = 0;
}

void TreeRowLayout::ForgetHeight()
{
    m_rowHeight = 0;
}

int TreeRowLayout::RowHeight() const
{
    if (m_rowHeight > 0)
        return m_rowHeight;
    // Every row is as high as one with a caption and, when the view has state
    // images, an image: measured from the style, never from a node, which
    // may be missing (an empty tree) or just added without its image yet.
    // The rows of a level of 100,000 children are never measured one by one.
    QStyleOptionViewItem option = m_hooks.itemOption();
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Xg");
    if (m_stateImages && m_stateImages->Count() > 1) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = m_stateImages->Size();
    }
    m_rowHeight = std::max(1, m_view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &m_view).height());
    return m_rowHeight;
}

int TreeRowLayout::FirstRowInView() const
{
    return m_view.verticalScrollBar()->value();
}

int TreeRowLayout::RowsInView() const
{
    return std::max(1, m_view.viewport()->height() / RowHeight());
}

TreeRowGeometry TreeRowLayout::Geometry() const
{
    const int offset = m_view.horizontalScrollBar()->value();
    return {.rowHeight = RowHeight(),
            .indent = m_indent,
            .firstRow = FirstRowInView(),
            .xOffset = offset,
            .rowWidth = std::max(m_contentWidth, m_view.viewport()->width() + offset)};
}

void TreeRowLayout::UpdateScrollRanges()
{
    const int inView = RowsInView();
    QScrollBar* vertical = m_view.verticalScrollBar();
    vertical->setRange(0, std::max(0, m_rows.Count() - inView));
    vertical->setPageStep(inView);
    vertical->setSingleStep(1);
    QScrollBar* horizontal = m_view.horizontalScrollBar();
    const int width = m_view.viewport()->width();
    horizontal->setRange(0, std::max(0, m_contentWidth - width));
    horizontal->setPageStep(width);
    horizontal->setSingleStep(std::max(1, m_indent));
}

// The rows are as wide as the widest row measured so far among the rows in
// view, and grow only while the tree lives (a new tree starts afresh).
// Measuring only the rows in view keeps a change cheap however many rows a
// level has, and a node is measured when it comes into view (or its caption
// changes), not again while it stays; never shrinking is what lets the layout
// settle: a narrower width can drop the horizontal scroll bar, which shows
// more rows, which can be wider again, and a width fitted to exactly the rows
// in view would chase its scroll bars for ever.
void TreeRowLayout::ShowChangedRows()
{
    if (m_view.isHidden())
        return;
    if (m_showingRows) {
        // Widening the rows showed or hid a scroll bar, which resized the
        // viewport: the rows in view are looked at again once this is done.
        m_showRowsAgain = true;
        return;
    }
    m_showingRows = true;
    // Each pass can only widen the rows; two settle any layout.
    for (int pass = 0; pass < 3; ++pass) {
        m_showRowsAgain = false;
        const TreeRowGeometry geometry = Geometry();
        std::optional<QStyleOptionViewItem> option;
        int wanted = 0;
        // With the row cut by the bottom edge.
        m_shown.Update(m_rows, geometry.firstRow, RowsInView() + 1, [&](int row, const TTreeNode* node, bool newToView) {
            m_view.viewport()->update(geometry.RowRect(row));
            if (!newToView)
                return;
            if (!option)
                option = m_hooks.itemOption();
            wanted = std::max(wanted, RowWidth(node, *option));
        });
        GrowContentWidth(wanted);
        if (!m_showRowsAgain)
            break;
    }
    m_showingRows = false;
}

bool TreeRowLayout::CaptionsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    const int first = FirstRowInView();
    const int last = first + RowsInView();  // with the row cut by the bottom edge
    if (bottomRight.row() - topLeft.row() > last - first) {
        m_shown.Forget();
        return false;
    }
    const QStyleOptionViewItem option = m_hooks.itemOption();
    int wanted = 0;
    for (int changed = topLeft.row(); changed <= bottomRight.row(); ++changed) {
        const TTreeNode* node = m_items->NodeAt(topLeft.siblingAtRow(changed));
        const int row = m_rows.RowOf(node);
        if (row >= first && row <= last)
            wanted = std::max(wanted, RowWidth(node, option));
    }
    GrowContentWidth(wanted);
    return true;
}

void TreeRowLayout::RowsAboutToGo(const QModelIndex& parent, int start, int end)
{
    // A row that shows a node going away is drawn afresh whatever comes
    // there, even a new node made at the same address.
    // (The nodes going are compared by address: a node's position among
    // a hundred thousand siblings may take a renumbering to find.)
    constexpr int kFewRows = 64;
    if (end - start >= kFewRows) {
        m_shown.Forget();
        return;
    }
    const TTreeNode* container = m_items->NodeAt(parent);
    std::vector<const TTreeNode*> going;
    for (int row = start; row <= end; ++row)
        going.push_back(m_items->NodeAt(m_items->index(row, 0, parent)));
    m_shown.ForgetIf([&](const TTreeNode* node) {
        for (; node; node = node->Parent()) {
            if (node->Parent() == container)
                return std::find(going.begin(), going.end(), node) != going.end();
        }
        return false;
    });
}

TTreeNode* TreeRowLayout::ExpanderAt(const QPoint& point) const
{
    const TreeRowGeometry geometry = Geometry();
    TTreeNode* node = m_rows.NodeAt(geometry.RowAt(point.y()));
    if (!node || !node->Owner()->MayHaveChildren(node))
        return nullptr;
    const int x = point.x() + geometry.xOffset;
    const int start = geometry.LevelStart(node);
    return x >= start && x < start + m_indent ? node : nullptr;
}

QRegion TreeRowLayout::RegionOf(const QItemSelection& selection) const
{
    const TreeRowGeometry geometry = Geometry();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const TTreeNode* node = m_items->NodeAt(m_items->index(row, 0, range.parent()));
            const int shown = m_rows.RowOf(node);
            if (shown >= 0)
                region += geometry.RowRect(shown);
        }
    }
    return region;
}

QItemSelection TreeRowLayout::RowsIn(const QRect& rect, bool single) const
{
    const TreeRowGeometry geometry = Geometry();
    const QRect area = rect.normalized();
    QItemSelection selection;
    int row = geometry.RowAt(area.top());
    const int last = geometry.RowAt(area.bottom());
    for (TTreeNode* node = m_rows.NodeAt(std::max(row, 0)); node && row <= last; node = m_rows.Below(node), ++row) {
        const QModelIndex index = m_items->IndexOf(node);
        selection.select(index, index);
        if (single)
            break;
    }
    return selection;
}

void TreeRowLayout::ScrollTo(int row, QAbstractItemView::ScrollHint hint)
{
    UpdateScrollRanges();
    QScrollBar* vertical = m_view.verticalScrollBar();
    const int first = vertical->value();
    const int inView = RowsInView();
    switch (hint) {
    case QAbstractItemView::EnsureVisible:
        if (row < first)
            vertical->setValue(row);
        else if (row >= first + inView)
            vertical->setValue(row - inView + 1);
        break;
    case QAbstractItemView::PositionAtTop:
        vertical->setValue(row);
        break;
    case QAbstractItemView::PositionAtBottom:
        vertical->setValue(row - inView + 1);
        break;
    case QAbstractItemView::PositionAtCenter:
        vertical->setValue(row - inView / 2);
        break;
    }
    // The captions start at the left edge: bring it into view.
    m_view.horizontalScrollBar()->setValue(
        hint == QAbstractItemView::PositionAtCenter ? (m_contentWidth - m_view.viewport()->width()) / 2 : 0);
}

int TreeRowLayout::RowWidth(const TTreeNode* node, const QStyleOptionViewItem& option) const
{
    return (node->Level() + 1) * m_indent + m_view.itemDelegate()->sizeHint(option, m_items->IndexOf(node)).width();
}

void TreeRowLayout::GrowContentWidth(int wanted)
{
    if (wanted <= m_contentWidth)
        return;
    m_contentWidth = wanted;
    UpdateScrollRanges();
    m_view.viewport()->update();
    m_hooks.widened(wanted);
}
