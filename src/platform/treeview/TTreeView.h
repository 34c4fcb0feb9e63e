#pragma once

#include "platform/controls/TImageList.h"
#include "platform/tree/TTreeNodes.h"
#include "platform/tree/VisibleRows.h"
#include "platform/treeview/TreeRowLayout.h"
#include "platform/treeview/TreeSelectionReport.h"
#include "platform/treeview/TreeTypeAhead.h"
#include "platform/treeview/TreeViewAccessibleEvents.h"

#include <QAbstractItemView>
#include <QPointer>

class QHelpEvent;
class TreeRowPainter;

// A tree view over its own TTreeNodes. OnChange runs after the selection has
// changed, whether by code, a click or the keyboard, with the new node or
// nullptr (see TreeSelectionReport for when). Deleting the selected node
// leaves no selection (OnChange with nullptr) rather than jumping to a
// neighbour.
//
// The view lays out no rows of its own: all rows are equally high, and a
// row's place follows from the expanded nodes (VisibleRows). Adding or
// removing a node therefore costs the same in a level of ten children as in
// one of a hundred thousand, and only the rows in sight are ever measured or
// drawn. After a change the view repaints only the rows whose look changed
// (TreeRowLayout): a post that moves one leaf repaints the rows it passed.
class TTreeView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit TTreeView(QWidget* parent = nullptr);
    ~TTreeView() override;

    TTreeNodes* Items() const { return m_items; }

    TTreeNode* Selected() const { return m_report.Selected(); }
    // Makes node the selection, expanding its collapsed ancestors so that it
    // shows; runs OnChange unless node already was the selection.
    void SetSelected(TTreeNode* node);

    TImageList* StateImages() const { return m_stateImages; }
    void SetStateImages(TImageList* images);

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    bool HideSelection() const { return m_hideSelection; }
    void SetHideSelection(bool hide);
    // Pixels between a level and the next.
    int Indent() const { return m_layout.Indent(); }
    void SetIndent(int indent);

    bool isExpanded(const QModelIndex& index) const;
    void expand(const QModelIndex& index);
    void collapse(const QModelIndex& index);
    void expandAll();
    void collapseAll();
    // index and every node below it.
    void expandRecursively(const QModelIndex& index);

    // The width the rows are laid out in: the widest row measured so far
    // (see TreeRowLayout).
    int ContentWidth() const { return m_layout.ContentWidth(); }
    int RowHeight() const { return m_layout.RowHeight(); }
    // The rows shown, top to bottom: how many, the row of a node (-1 when a
    // collapsed ancestor hides it), the node of a row (nullptr past the end).
    int RowCount() const { return m_rows.Count(); }
    int RowOfNode(const TTreeNode* node) const { return m_rows.RowOf(node); }
    TTreeNode* NodeOfRow(int row) const { return m_rows.NodeAt(row); }

    // QAbstractItemView
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void keyboardSearch(const QString& search) override;
    void reset() override;

    TreeViewAccessibleEvents& AccessibleEvents() { return m_accessibleEvents; }
    // The clock type-ahead tells keys in quick succession by (nullptr: the
    // system's).
    void SetTypeAheadClock(TreeTypeAhead::Clock clock) { m_typeAhead.SetClock(std::move(clock)); }

    TTVChangedEvent OnChange;

signals:
    void ContentWidthChanged(int width);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void focusInEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    TTreeNode* NodeAt(const QModelIndex& index) const { return m_items->NodeAt(index); }
    QModelIndex IndexOf(const TTreeNode* node) const { return m_items->IndexOf(node); }
    int RowsInView() const { return m_layout.RowsInView(); }
    TreeRowGeometry Geometry() const { return m_layout.Geometry(); }
    int RowAt(int y) const { return Geometry().RowAt(y); }
    QRect RowRect(int row) const { return Geometry().RowRect(row); }
    TreeRowPainter Painter() const;
    void SetExpanded(TTreeNode* node, bool expanded);
    // The shown node nearest to node: itself, or its last collapsed ancestor.
    TTreeNode* ShownNodeFor(TTreeNode* node) const;
    void ShowToolTip(QHelpEvent* event);
    // Scroll bars, width and the rows on screen follow once the present
    // event is done.
    void ScheduleGeometryUpdate();
    void StateImagesChanged();
    void ApplyHideSelection();
    // Qt's views lay out and repaint every row in view after any move of a
    // row: the view follows moves itself.
    void FollowRowMoves();

    TTreeNodes* m_items = nullptr;  // a child, made in the constructor's body
    VisibleRows m_rows;
    TreeViewAccessibleEvents m_accessibleEvents{*this};
    TreeSelectionReport m_report{*this, OnChange};
    TreeTypeAhead m_typeAhead;
    QPointer<TImageList> m_stateImages;
    TreeRowLayout m_layout;
    // A scrollTo asked for before the view was shown.
    QPersistentModelIndex m_pendingScroll;
    ScrollHint m_pendingScrollHint = EnsureVisible;
    // What the rows were asked to paint while the tree was being updated:
    // painted once the update ends.
    QRegion m_paintAfterUpdate;
    bool m_readOnly = false;
    bool m_hideSelection = true;
    bool m_geometryUpdatePending = false;
};
