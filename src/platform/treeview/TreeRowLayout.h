#pragma once

#include "platform/controls/TImageList.h"
#include "platform/treeview/ShownRows.h"
#include "platform/treeview/TreeRowGeometry.h"

#include <QAbstractItemView>
#include <QPointer>
#include <functional>

class TTreeNodes;
class VisibleRows;

// Where a tree view's rows lie and what of them is repainted. All rows are
// equally high (measured from the style), so a row's place follows from the
// expanded nodes alone and only the rows in sight are ever measured or
// drawn. The rows are laid out as wide as the widest row measured so far;
// after a change only the rows in view that show another node or look than
// before (ShownRows) are repainted, and the nodes new to the view measured.
class TreeRowLayout {
public:
    struct Hooks {
        std::function<QStyleOptionViewItem()> itemOption;  // the view's own (initViewItemOption)
        std::function<void(int width)> widened;            // the rows were laid out wider
    };
    TreeRowLayout(QAbstractItemView& view, const VisibleRows& rows, const QPointer<TImageList>& stateImages,
                  Hooks hooks);
    // The tree rows shows, before anything is measured or drawn.
    void SetItems(const TTreeNodes& items) { m_items = &items; }

    // Pixels between a level and the next; a new indent measures the rows afresh.
    int Indent() const { return m_indent; }
    void SetIndent(int indent);
    int ContentWidth() const { return m_contentWidth; }
    int RowHeight() const;
    int FirstRowInView() const;
    int RowsInView() const;  // rows wholly in view, at least one
    TreeRowGeometry Geometry() const;

    // What is known of the rows goes: nothing, every row in view is drawn
    // again (Shown); the width too (a new tree, indent or font); the height
    // too (a new font, style or images).
    void ForgetShown() { m_shown.Forget(); }
    void ForgetWidth();
    void ForgetHeight();

    void UpdateScrollRanges();
    // Repaints the rows in view that show another node or look than before,
    // and widens the rows for the nodes new to the view.
    void ShowChangedRows();
    // Captions of the siblings from topLeft to bottomRight changed: those in
    // view are measured. False when more changed than the view shows: then
    // every row in view is, at the next ShowChangedRows.
    bool CaptionsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    // The children start..end of parent are about to go.
    void RowsAboutToGo(const QModelIndex& parent, int start, int end);
    // The node whose expander (branch indicator) is at point, if any.
    TTreeNode* ExpanderAt(const QPoint& point) const;
    // The rows in view of selection; the rows (one if single) in rect.
    QRegion RegionOf(const QItemSelection& selection) const;
    QItemSelection RowsIn(const QRect& rect, bool single) const;
    // Scrolls so that row shows as hint asks, the captions' start in view.
    void ScrollTo(int row, QAbstractItemView::ScrollHint hint);

private:
    int RowWidth(const TTreeNode* node, const QStyleOptionViewItem& option) const;
    void GrowContentWidth(int wanted);

    QAbstractItemView& m_view;
    const TTreeNodes* m_items = nullptr;
    const VisibleRows& m_rows;
    const QPointer<TImageList>& m_stateImages;
    Hooks m_hooks;
    int m_indent = 0;
    int m_contentWidth = 0;
    mutable int m_rowHeight = 0;  // 0: measure again
    ShownRows m_shown;
    bool m_showingRows = false;
    bool m_showRowsAgain = false;
};
