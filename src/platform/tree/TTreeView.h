#pragma once

#include "platform/controls/TImageList.h"
#include "platform/tree/ShownRows.h"
#include "platform/tree/TTreeNodes.h"
#include "platform/tree/TreeViewAccessibleEvents.h"
#include "platform/tree/VisibleRows.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>

class QHelpEvent;
class TTreeView;

using TTVChangedEvent = std::function<void(QObject* Sender, TTreeNode* Node)>;

// A tree view over its own TTreeNodes. OnChange runs after the selection has
// changed, whether by code, a click or the keyboard, with the new node or
// nullptr; errors it raises go to the application's error box. Deleting the
// selected node leaves no selection (OnChange with nullptr) rather than
// jumping to a neighbour; inside an update of the nodes (BeginUpdate) that
// report waits for the update's end, and is dropped if a node was selected
// meanwhile.
//
// The view lays out no rows of its own: all rows are equally high, and a
// row's place follows from the expanded nodes (VisibleRows). Adding or
// removing a node therefore costs the same in a level of ten children as in
// one of a hundred thousand, and only the rows in sight are ever measured or
// drawn. After a change the view repaints only the rows whose look changed
// (ShownRows): a post that moves one leaf repaints the rows it passed.
class TTreeView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit TTreeView(QWidget* parent = nullptr);
    ~TTreeView() override;

    TTreeNodes* Items() const { return m_items; }

    TTreeNode* Selected() const { return m_selected; }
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
    int Indent() const { return m_indent; }
    void SetIndent(int indent);

    bool isExpanded(const QModelIndex& index) const;
    void expand(const QModelIndex& index);
    void collapse(const QModelIndex& index);
    void expandAll();
    void collapseAll();
    // index and every node below it.
    void expandRecursively(const QModelIndex& index);

    // The width the rows are laid out in: the widest row measured so far
    // (see ShowChangedRows).
    int ContentWidth() const { return m_contentWidth; }
    int RowHeight() const;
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
    int FirstRowInView() const;
    int RowsInView() const;  // rows wholly in view, at least one
    int RowAt(int y) const;  // the row at viewport y, whether it exists or not
    int LevelStart(const TTreeNode* node) const;  // x of its branch indicator, unscrolled
    QRect RowRect(int row) const;  // the whole row, in the viewport
    QRect CaptionRect(const TTreeNode* node, int row) const;  // right of its expander
    // The row's option: state, palette and rectangle of its caption.
    QStyleOptionViewItem RowOption(const TTreeNode* node, int row) const;
    void DrawRow(QPainter& painter, const TTreeNode* node, int row) const;
    // The node whose expander (branch indicator) is at point, if any.
    TTreeNode* ExpanderAt(const QPoint& point) const;
    void SetExpanded(TTreeNode* node, bool expanded);
    // The shown node nearest to node: itself, or its last collapsed ancestor.
    TTreeNode* ShownNodeFor(TTreeNode* node) const;
    void UpdateScrollRanges();
    void ShowToolTip(QHelpEvent* event);
    // Scroll bars, width and the rows on screen follow once the present
    // event is done.
    void ScheduleGeometryUpdate();
    // Repaints the rows in view that show another node or look than before,
    // and widens the rows for the nodes new to the view.
    void ShowChangedRows();
    // What of a node's row a change elsewhere in the tree can alter: whether
    // it is expanded and has children, and which of it and its ancestors
    // have a sibling below (the branch lines).
    quint64 LookOf(const TTreeNode* node) const;
    int RowWidth(const TTreeNode* node, const QStyleOptionViewItem& option) const;
    void GrowContentWidth(int wanted);
    void StateImagesChanged();
    void Change(TTreeNode* node);
    void SelectionGone();
    void ReportSelectionGoneAfterUpdate();
    void ApplyHideSelection();
    template <class Handler>
    bool ChangeAfterwards(Handler&& handle);

    TTreeNodes* m_items = nullptr;  // a child, made in the constructor's body
    VisibleRows m_rows;
    TreeViewAccessibleEvents m_accessibleEvents{*this};
    TTreeNode* m_selected = nullptr;
    QPointer<TImageList> m_stateImages;
    int m_indent = 0;
    int m_contentWidth = 0;
    mutable int m_rowHeight = 0;  // 0: measure again
    // A scrollTo asked for before the view was shown.
    QPersistentModelIndex m_pendingScroll;
    ScrollHint m_pendingScrollHint = EnsureVisible;
    ShownRows m_shown;
    // What the rows were asked to paint while the tree was being updated:
    // painted once the update ends.
    QRegion m_paintAfterUpdate;
    // Type-ahead: what was typed so far, and when the last key came.
    QString m_typed;
    QElapsedTimer m_typedTimer;
    bool m_readOnly = false;
    bool m_hideSelection = true;
    bool m_ignoreCurrentChange = false;
    bool m_selectionRemoved = false;
    bool m_selectionGonePending = false;  // see SelectionGone
    bool m_inEvent = false;
    bool m_changePending = false;
    bool m_showingRows = false;
    bool m_showRowsAgain = false;
    bool m_geometryUpdatePending = false;
};
