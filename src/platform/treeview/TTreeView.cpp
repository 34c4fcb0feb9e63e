#include "platform/treeview/TTreeView.h"

#include "platform/controls/TImageList.h"
#include "platform/tree/TreeCursorMove.h"
#include "platform/treeview/StateImageDelegate.h"
#include "platform/treeview/TreeRowPainter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <vector>

TTreeView::TTreeView(QWidget* parent)
    : QAbstractItemView(parent)
    , m_layout(*this, m_rows, m_stateImages,
               {.itemOption =
                    [this] {
                        QStyleOptionViewItem option;
                        initViewItemOption(&option);
                        return option;
                    },
                .widened = [this](int width) { emit ContentWidthChanged(width); }})
{
    // Children are made once every member holds its value: adding one sends
    // the view an event, which event() handles with the view's own flags.
    m_items = new TTreeNodes(this);
    m_layout.SetItems(*m_items);
    m_rows = VisibleRows(*m_items);
    setModel(m_items);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(new StateImageDelegate(this));
    SetReadOnly(false);
    ApplyHideSelection();

    // The view paints its own background (see paintEvent): a row left
    // unpainted keeps what it showed.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // While the tree is being updated the rows keep what they show; once the
    // update ends, the rows that changed are painted, and whatever else was
    // asked for meanwhile.
    connect(m_items, &TTreeNodes::UpdatingChanged, this, [this](bool updating) {
        if (updating)
            return;
        viewport()->update(m_paintAfterUpdate);
        m_paintAfterUpdate = QRegion();
        ScheduleGeometryUpdate();
        m_report.UpdateEnded();
    });
    // Connected after the view's own handlers, so the view is consistent again
    // when OnChange hears that the selected node is gone.
    connect(m_items, &QAbstractItemModel::rowsRemoved, this, [this] {
        // The scroll bars and the rows on screen follow once the event is
        // done (or at once when a scrollTo needs them): a post that removes
        // a row and adds one repaints only the rows between the two.
        ScheduleGeometryUpdate();
        m_report.RowsRemoved(m_items->IsUpdating());
    });
    FollowRowMoves();
    connect(m_items, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_report.ResetStarting(); });
    connect(m_items, &QAbstractItemModel::modelReset, this, [this] { m_report.ResetDone(m_items->IsUpdating()); });
}

// Qt's views answer a move of a row as a new layout: every row in view laid
// out and repainted, and assistive technology told the whole model was reset.
// A post moves one row. So whatever the base view connected to the tree's
// moves (with the view as receiver) is disconnected, and the view follows
// moves itself: the rows that changed are repainted once the event is done,
// and assistive technology hears what it heard before. (A Qt that connects
// nothing there leaves nothing to disconnect.)
void TTreeView::FollowRowMoves()
{
    disconnect(m_items, &QAbstractItemModel::rowsMoved, this, nullptr);
    connect(m_items, &QAbstractItemModel::rowsMoved, this, [this] {
        ScheduleGeometryUpdate();
        m_accessibleEvents.RowsMoved();
    });
}

TTreeView::~TTreeView()
{
    OnChange = nullptr;
}

void TTreeView::SetSelected(TTreeNode* node, bool notify)
{
    if (!notify) {
        TreeSelectionReport::Unreported unreported(m_report);
        SetSelected(node, true);
        return;
    }
    if (node == Selected())
        return;
    if (!node) {
        selectionModel()->clear();
        return;
    }
    for (TTreeNode* up = node->Parent(); up; up = up->Parent())
        SetExpanded(up, true);
    // OnChange may reshape the tree, node included: afterwards the node is
    // known only through a persistent index.
    const QPersistentModelIndex index(IndexOf(node));
    const bool wasCurrent = currentIndex() == index;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The row may already have been current without being the selection
    // (see focusInEvent); Qt then reports no change of its own.
    if (wasCurrent)
        m_report.SelectCurrent(node);
    if (index.isValid() && currentIndex() == index)
        scrollTo(index);
}

// Qt's delayed layout would repaint every row in view; after a change of a
// few rows only the scroll bars, the width and the rows that changed need to
// follow.
void TTreeView::ScheduleGeometryUpdate()
{
    if (m_geometryUpdatePending)
        return;
    m_geometryUpdatePending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_geometryUpdatePending = false;
        updateGeometries();
    }, Qt::QueuedConnection);
}

TTreeNode* TTreeView::ShownNodeFor(TTreeNode* node) const
{
    TTreeNode* shown = node;
    for (TTreeNode* up = node ? node->Parent() : nullptr; up; up = up->Parent()) {
        if (!m_rows.IsExpanded(up))
            shown = up;
    }
    return shown;
}

// --- geometry --------------------------------------------------------------

int TTreeView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int TTreeView::verticalOffset() const
{
    return verticalScrollBar()->value() * RowHeight();
}

bool TTreeView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

QRect TTreeView::visualRect(const QModelIndex& index) const
{
    const TTreeNode* node = NodeAt(index);
    const int row = m_rows.RowOf(node);
    if (row < 0)
        return {};
    return Geometry().CaptionRect(node, row);
}

QModelIndex TTreeView::indexAt(const QPoint& point) const
{
    return IndexOf(m_rows.NodeAt(RowAt(point.y())));
}

QRegion TTreeView::visualRegionForSelection(const QItemSelection& selection) const
{
    return m_layout.RegionOf(selection);
}

void TTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    selectionModel()->select(m_layout.RowsIn(rect, selectionMode() == QAbstractItemView::SingleSelection), command);
}

void TTreeView::updateGeometries()
{
    m_layout.UpdateScrollRanges();
    m_layout.ShowChangedRows();
    QAbstractItemView::updateGeometries();
    if (m_pendingScroll.isValid() && isVisible())
        scrollTo(m_pendingScroll, m_pendingScrollHint);
}

void TTreeView::scrollContentsBy(int dx, int dy)
{
    // The vertical bar counts rows.
    QAbstractItemView::scrollContentsBy(dx, dy * RowHeight());
    // The rows that stay moved with their pixels; those scrolled into view
    // are being painted, and measured here.
    if (dy != 0)
        m_layout.ShowChangedRows();
}

void TTreeView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    TTreeNode* node = NodeAt(index);
    if (!node)
        return;
    if (state() == NoState) {
        for (TTreeNode* up = node->Parent(); up; up = up->Parent())
            SetExpanded(up, true);
    }
    // Before the view is shown its viewport has no size yet: how many rows
    // it shows is known only once it is laid out.
    if (!isVisible()) {
        m_pendingScroll = index;
        m_pendingScrollHint = hint;
        return;
    }
    m_pendingScroll = QPersistentModelIndex();
    const int row = m_rows.RowOf(node);
    if (row < 0)
        return;
    m_layout.ScrollTo(row, hint);
}

// --- painting --------------------------------------------------------------

TreeRowPainter TTreeView::Painter() const
{
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    return TreeRowPainter(*this, *m_items, m_rows, Geometry(), base);
}

void TTreeView::paintEvent(QPaintEvent* event)
{
    // While the tree is being updated, what the rows show stays as it was
    // (a nested event loop, such as an error box, can ask for a paint).
    if (m_items->IsUpdating()) {
        m_paintAfterUpdate += event->region();
        return;
    }
    QPainter painter(viewport());
    Painter().Paint(painter, event->rect());
}

// --- mouse and keyboard ----------------------------------------------------

void TTreeView::mousePressEvent(QMouseEvent* event)
{
    // A press on a node's expander opens or closes it and selects nothing.
    if (event->button() == Qt::LeftButton) {
        if (TTreeNode* node = m_layout.ExpanderAt(event->position().toPoint())) {
            SetExpanded(node, !m_rows.IsExpanded(node));
            return;
        }
    }
    QAbstractItemView::mousePressEvent(event);
}

void TTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_layout.ExpanderAt(point))
        return;  // its press did the work
    TTreeNode* node = m_rows.NodeAt(RowAt(point.y()));
    const QPersistentModelIndex index = IndexOf(node);
    const QModelIndex pressedBefore = currentIndex();
    QAbstractItemView::mouseDoubleClickEvent(event);
    // A double-click on a node opens or closes it, unless the first click
    // landed elsewhere (the tree moved under it) or started an editor.
    if (event->button() != Qt::LeftButton || !index.isValid() || index != pressedBefore || state() != NoState)
        return;
    TTreeNode* clicked = NodeAt(index);
    if (clicked && m_items->MayHaveChildren(clicked))
        SetExpanded(clicked, !m_rows.IsExpanded(clicked));
}

void TTreeView::keyPressEvent(QKeyEvent* event)
{
    // Opening or closing a node ends what was being typed: a letter after it
    // starts a search of its own.
    const int key = event->key();
    if (key == Qt::Key_Asterisk || key == Qt::Key_Plus || key == Qt::Key_Minus)
        m_typeAhead.Break();
    if (TTreeNode* node = NodeAt(currentIndex())) {
        switch (event->key()) {
        case Qt::Key_Asterisk:
            expandRecursively(IndexOf(node));
            event->accept();
            return;
        case Qt::Key_Plus:
            SetExpanded(node, true);
            event->accept();
            return;
        case Qt::Key_Minus:
            SetExpanded(node, false);
            event->accept();
            return;
        default:
            break;
        }
    }
    QAbstractItemView::keyPressEvent(event);
}

QModelIndex TTreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    using Key = TreeCursorMove::Key;
    static_assert(int(MoveUp) == int(Key::Up) && int(MoveDown) == int(Key::Down) && int(MoveLeft) == int(Key::Left)
                  && int(MoveRight) == int(Key::Right) && int(MoveHome) == int(Key::Home)
                  && int(MoveEnd) == int(Key::End) && int(MovePageUp) == int(Key::PageUp)
                  && int(MovePageDown) == int(Key::PageDown) && int(MoveNext) == int(Key::Next)
                  && int(MovePrevious) == int(Key::Previous));
    TTreeNode* current = ShownNodeFor(NodeAt(currentIndex()));
    QScrollBar* horizontal = horizontalScrollBar();
    const TreeCursorMove move = TreeCursorMove::For(
        Key(action), current, m_rows, RowsInView(),
        style()->styleHint(QStyle::SH_ItemView_ArrowKeysNavigateIntoChildren, nullptr, this),
        horizontal->value() == horizontal->minimum());
    switch (move.also) {
    case TreeCursorMove::Also::Nothing:
        break;
    case TreeCursorMove::Also::Expand:
    case TreeCursorMove::Also::Collapse:
        SetExpanded(current, move.also == TreeCursorMove::Also::Expand);
        break;
    case TreeCursorMove::Also::ScrollLeft:
    case TreeCursorMove::Also::ScrollRight:
        horizontal->setValue(horizontal->value()
                             + (move.also == TreeCursorMove::Also::ScrollLeft ? -1 : 1) * horizontal->singleStep());
        break;
    }
    return IndexOf(move.to);
}

void TTreeView::keyboardSearch(const QString& search)
{
    if (TTreeNode* found = m_typeAhead.Find(search, ShownNodeFor(NodeAt(currentIndex())), m_rows))
        setCurrentIndex(IndexOf(found));
}

// --- the tree's notifications ----------------------------------------------

void TTreeView::reset()
{
    m_rows.Reset();
    m_layout.ForgetShown();
    m_layout.ForgetWidth();  // a new tree: its width is measured afresh
    QAbstractItemView::reset();
    m_layout.UpdateScrollRanges();
}

void TTreeView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    TTreeNode* container = NodeAt(parent);
    m_rows.Inserted(container, end - start + 1);
    QAbstractItemView::rowsInserted(parent, start, end);
    if (container && m_rows.RowOf(container) < 0)
        return;  // under a collapsed node: nothing on screen moves
    // The rows from the first new one down move (or the collapsed parent
    // shows an expander now).
    ScheduleGeometryUpdate();
}

void TTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // Is the selection, or a current row that is not selected (see
    // focusInEvent), inside the rows going away? Then clear it first, so that
    // neither the view nor the selection model moves it to a neighbour.
    auto goingAway = [&](TTreeNode* node) {
        for (; node; node = node->Parent()) {
            if (IndexOf(node->Parent()) == parent && node->Index() >= start && node->Index() <= end)
                return true;
        }
        return false;
    };
    const bool selectionGoes = goingAway(Selected());
    if (selectionGoes || goingAway(NodeAt(currentIndex()))) {
        TreeSelectionReport::Quiet quiet(m_report);
        selectionModel()->clear();
    }
    if (selectionGoes)
        m_report.SelectionGoing();
    m_layout.RowsAboutToGo(parent, start, end);
    TTreeNode* container = NodeAt(parent);
    m_rows.AboutToRemove(container, start, end);
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void TTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole))
        return;
    // A new caption may be wider: the changed rows in view are measured
    // (when more changed than the view shows, every row in view is).
    if (isHidden())
        return;
    if (!m_layout.CaptionsChanged(topLeft, bottomRight))
        ScheduleGeometryUpdate();
}

// --- looks -----------------------------------------------------------------

void TTreeView::SetIndent(int indent)
{
    if (indent == Indent())
        return;
    m_layout.SetIndent(indent);
    updateGeometries();
    viewport()->update();
}

void TTreeView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_layout.ForgetHeight();
        m_layout.ForgetWidth();
        m_layout.ForgetShown();
        scheduleDelayedItemsLayout();
    }
    QAbstractItemView::changeEvent(event);
}

void TTreeView::SetStateImages(TImageList* images)
{
    m_stateImages = images;
    static_cast<StateImageDelegate*>(itemDelegate())->SetImages(images);
    if (images)
        connect(images, &TImageList::Changed, this, &TTreeView::StateImagesChanged, Qt::UniqueConnection);
    m_layout.ForgetShown();
    m_layout.ForgetHeight();
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// Other images may make the rows wider: every row in view is measured again.
void TTreeView::StateImagesChanged()
{
    m_layout.ForgetShown();
    ScheduleGeometryUpdate();
    viewport()->update();
}

void TTreeView::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                             : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

void TTreeView::SetHideSelection(bool hide)
{
    m_hideSelection = hide;
    ApplyHideSelection();
}

void TTreeView::ApplyHideSelection()
{
    setPalette(TreeRowPainter::SelectionPalette(palette(), style()->standardPalette(), m_hideSelection));
}

// --- the selection ---------------------------------------------------------

void TTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // A screen reader announces the row the keyboard has reached.
    m_accessibleEvents.CurrentChanged(current);
    m_report.CurrentChanged(NodeAt(current));
}

// As Qt's own tree view, the rows that joined and left the selection.
void TTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    m_accessibleEvents.SelectionChanged(selected, deselected);
}

// A change of the selection an event makes is reported once Qt is done with
// the event (see TreeSelectionReport).
bool TTreeView::event(QEvent* event)
{
    return m_report.AfterEvent([&] { return QAbstractItemView::event(event); });
}

bool TTreeView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        ShowToolTip(static_cast<QHelpEvent*>(event));
        return true;
    }
    return m_report.AfterEvent([&] { return QAbstractItemView::viewportEvent(event); });
}

// As native tree views do: a caption the tree cuts off shows whole while the
// mouse rests on it; the node's description (the tree's owner says what it
// is) follows it.
void TTreeView::ShowToolTip(QHelpEvent* event)
{
    const int row = RowAt(event->pos().y());
    const TTreeNode* node = m_rows.NodeAt(row);
    const QString tip = node ? Painter().ToolTip(node, row) : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return;
    }
    QToolTip::showText(event->globalPos(), tip, viewport(), RowRect(row));
}

// Qt makes the first row current when a view without a current row gets the
// focus. Focus alone never selects a node here: the keyboard then starts from
// that row, but nothing is reported until the user moves.
void TTreeView::focusInEvent(QFocusEvent* event)
{
    {
        TreeSelectionReport::Quiet quiet(m_report);
        QAbstractItemView::focusInEvent(event);
    }
    m_accessibleEvents.FocusIn();
}
