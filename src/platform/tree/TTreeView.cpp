#include "platform/tree/TTreeView.h"

#include "platform/application/TApplication.h"
#include "platform/controls/TImageList.h"
#include "platform/tree/StateImageDelegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QStyle>
#include <algorithm>
#include <exception>

TTreeView::TTreeView(QWidget* parent)
    : QAbstractItemView(parent)
    , m_indent(style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, this))
{
    // Children are made once every member holds its value: adding one sends
    // the view an event, which event() handles with the view's own flags.
    m_items = new TTreeNodes(this);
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
        ReportSelectionGoneAfterUpdate();
    });
    // Connected after the view's own handlers, so the view is consistent again
    // when OnChange hears that the selected node is gone.
    connect(m_items, &QAbstractItemModel::rowsRemoved, this, [this] {
        // The scroll bars and the rows on screen follow once the event is
        // done (or at once when a scrollTo needs them): a post that removes
        // a row and adds one repaints only the rows between the two.
        ScheduleGeometryUpdate();
        if (m_selectionRemoved)
            SelectionGone();
    });
    // Qt's views lay out and repaint every row in view after any move of a
    // row (and tell assistive technology the whole model was reset); a post
    // moves one. The view follows moves itself: the rows that changed are
    // repainted once the event is done, and assistive technology hears what
    // it heard before.
    disconnect(m_items, SIGNAL(rowsMoved(QModelIndex,int,int,QModelIndex,int)),
               this, SLOT(_q_rowsMoved(QModelIndex,int,int,QModelIndex,int)));
    connect(m_items, &QAbstractItemModel::rowsMoved, this, [this] {
        ScheduleGeometryUpdate();
        m_accessibleEvents.RowsMoved();
    });
    connect(m_items, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_selectionRemoved = m_selected != nullptr;
        m_ignoreCurrentChange = true;
    });
    connect(m_items, &QAbstractItemModel::modelReset, this, [this] {
        m_ignoreCurrentChange = false;
        if (m_selectionRemoved)
            SelectionGone();
    });
}

TTreeView::~TTreeView()
{
    OnChange = nullptr;
}

void TTreeView::SetSelected(TTreeNode* node)
{
    if (node == m_selected)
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
    if (wasCurrent && m_selected != node) {
        m_selected = node;
        Change(node);
    }
    if (index.isValid() && currentIndex() == index)
        scrollTo(index);
}

// --- expanding and collapsing ----------------------------------------------

bool TTreeView::isExpanded(const QModelIndex& index) const
{
    return m_rows.IsExpanded(NodeAt(index));
}

void TTreeView::expand(const QModelIndex& index)
{
    if (TTreeNode* node = NodeAt(index))
        SetExpanded(node, true);
}

void TTreeView::collapse(const QModelIndex& index)
{
    if (TTreeNode* node = NodeAt(index))
        SetExpanded(node, false);
}

void TTreeView::expandRecursively(const QModelIndex& index)
{
    TTreeNode* top = NodeAt(index);
    if (!top)
        return;
    const bool topWasExpanded = m_rows.IsExpanded(top);
    std::vector<TTreeNode*> pending{top};
    while (!pending.empty()) {
        TTreeNode* node = pending.back();
        pending.pop_back();
        if (!node->HasChildren())
            continue;
        m_rows.Expand(node);
        for (TTreeNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
            pending.push_back(child);
    }
    UpdateScrollRanges();
    scheduleDelayedItemsLayout();
    if (!topWasExpanded)
        m_accessibleEvents.ExpandedChanged(top, true);
}

void TTreeView::expandAll()
{
    for (TTreeNode* root = m_items->GetFirstNode(); root; root = root->GetNextSibling())
        expandRecursively(IndexOf(root));
}

void TTreeView::collapseAll()
{
    m_rows.Reset();  // nothing expanded
    UpdateScrollRanges();
    scheduleDelayedItemsLayout();
}

void TTreeView::SetExpanded(TTreeNode* node, bool expanded)
{
    if (!(expanded ? m_rows.Expand(node) : m_rows.Collapse(node)))
        return;
    UpdateScrollRanges();
    // Rows from the node's down move: they are painted, and the nodes new to
    // the view measured, once the event is done.
    ScheduleGeometryUpdate();
    m_accessibleEvents.ExpandedChanged(node, expanded);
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

int TTreeView::RowHeight() const
{
    if (m_rowHeight > 0)
        return m_rowHeight;
    // Every row is as high as one with a caption and, when the view has state
    // images, an image: measured from the style, never from a node, which
    // may be missing (an empty tree) or just added without its image yet.
    // The rows of a level of 100,000 children are never measured one by one.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Xg");
    if (m_stateImages && m_stateImages->Count() > 1) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = m_stateImages->Size();
    }
    m_rowHeight = std::max(1, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height());
    return m_rowHeight;
}

int TTreeView::FirstRowInView() const
{
    return verticalScrollBar()->value();
}

int TTreeView::RowsInView() const
{
    return std::max(1, viewport()->height() / RowHeight());
}

int TTreeView::RowAt(int y) const
{
    const int height = RowHeight();
    return FirstRowInView() + (y >= 0 ? y / height : (y - height + 1) / height);
}

int TTreeView::LevelStart(const TTreeNode* node) const
{
    return node->Level() * m_indent;
}

QRect TTreeView::RowRect(int row) const
{
    const int height = RowHeight();
    const int offset = horizontalOffset();
    return QRect(-offset, (row - FirstRowInView()) * height,
                 std::max(m_contentWidth, viewport()->width() + offset), height);
}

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
    return CaptionRect(node, row);
}

QRect TTreeView::CaptionRect(const TTreeNode* node, int row) const
{
    QRect rect = RowRect(row);
    rect.setLeft(LevelStart(node) + m_indent - horizontalOffset());
    return rect;
}

QModelIndex TTreeView::indexAt(const QPoint& point) const
{
    return IndexOf(m_rows.NodeAt(RowAt(point.y())));
}

QRegion TTreeView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const TTreeNode* node = NodeAt(m_items->index(row, 0, range.parent()));
            const int shown = m_rows.RowOf(node);
            if (shown >= 0)
                region += RowRect(shown);
        }
    }
    return region;
}

void TTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect area = rect.normalized();
    QItemSelection selection;
    int row = RowAt(area.top());
    const int last = RowAt(area.bottom());
    for (TTreeNode* node = m_rows.NodeAt(std::max(row, 0)); node && row <= last; node = m_rows.Below(node), ++row) {
        const QModelIndex index = IndexOf(node);
        selection.select(index, index);
        if (selectionMode() == QAbstractItemView::SingleSelection)
            break;
    }
    selectionModel()->select(selection, command);
}

void TTreeView::UpdateScrollRanges()
{
    const int inView = RowsInView();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, std::max(0, m_rows.Count() - inView));
    vertical->setPageStep(inView);
    vertical->setSingleStep(1);
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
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
void TTreeView::ShowChangedRows()
{
    if (isHidden())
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
        const std::vector<const TTreeNode*> measured = m_shown.NodesByAddress();
        const int first = FirstRowInView();
        const int count = RowsInView() + 1;  // with the row cut by the bottom edge
        m_shown.Follow(first, count);
        QStyleOptionViewItem option;
        bool optionMade = false;
        int wanted = 0;
        TTreeNode* node = m_rows.NodeAt(first);
        for (int row = first; row < first + count; ++row) {
            const quint64 look = node ? LookOf(node) : 0;
            ShownRows::Row& shown = m_shown.At(row);
            if (shown.node != node || shown.look != look) {
                viewport()->update(RowRect(row));
                if (node && !std::binary_search(measured.begin(), measured.end(), node, std::less<>())) {
                    if (!optionMade) {
                        initViewItemOption(&option);
                        optionMade = true;
                    }
                    wanted = std::max(wanted, RowWidth(node, option));
                }
                shown = {node, look};
            }
            if (node)
                node = m_rows.Below(node);
        }
        GrowContentWidth(wanted);
        if (!m_showRowsAgain)
            break;
    }
    m_showingRows = false;
}

quint64 TTreeView::LookOf(const TTreeNode* node) const
{
    quint64 look = (m_rows.IsExpanded(node) ? 1u : 0u) | (node->HasChildren() ? 2u : 0u);
    // Bit 63 stays clear: ShownRows::kUnknown is never a look. Ancestors
    // more than 60 levels up are not compared.
    int bit = 2;
    for (const TTreeNode* up = node; up && bit < 63; up = up->Parent(), ++bit) {
        if (up->GetNextSibling())
            look |= quint64(1) << bit;
    }
    return look;
}

int TTreeView::RowWidth(const TTreeNode* node, const QStyleOptionViewItem& option) const
{
    return LevelStart(node) + m_indent + itemDelegate()->sizeHint(option, IndexOf(node)).width();
}

void TTreeView::GrowContentWidth(int wanted)
{
    if (wanted <= m_contentWidth)
        return;
    m_contentWidth = wanted;
    UpdateScrollRanges();
    viewport()->update();
    emit ContentWidthChanged(wanted);
}

void TTreeView::updateGeometries()
{
    UpdateScrollRanges();
    ShowChangedRows();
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
        ShowChangedRows();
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
    UpdateScrollRanges();
    QScrollBar* vertical = verticalScrollBar();
    const int first = vertical->value();
    const int inView = RowsInView();
    switch (hint) {
    case EnsureVisible:
        if (row < first)
            vertical->setValue(row);
        else if (row >= first + inView)
            vertical->setValue(row - inView + 1);
        break;
    case PositionAtTop:
        vertical->setValue(row);
        break;
    case PositionAtBottom:
        vertical->setValue(row - inView + 1);
        break;
    case PositionAtCenter:
        vertical->setValue(row - inView / 2);
        break;
    }
    // The captions start at the left edge: bring it into view.
    horizontalScrollBar()->setValue(hint == PositionAtCenter ? (m_contentWidth - viewport()->width()) / 2 : 0);
}

// --- painting --------------------------------------------------------------

QStyleOptionViewItem TTreeView::RowOption(const TTreeNode* node, int row) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex index = IndexOf(node);
    option.rect = CaptionRect(node, row);
    option.showDecorationSelected = true;  // the whole caption area is highlighted
    option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
    if (selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if ((hasFocus() || viewport()->hasFocus()) && index == currentIndex())
        option.state |= QStyle::State_HasFocus;
    if (m_rows.IsExpanded(node))
        option.state |= QStyle::State_Open;
    if (node->HasChildren())
        option.state |= QStyle::State_Children;
    if (node->GetNextSibling())
        option.state |= QStyle::State_Sibling;
    return option;
}

void TTreeView::DrawRow(QPainter& painter, const TTreeNode* node, int row) const
{
    const QStyleOptionViewItem option = RowOption(node, row);
    const QRect whole = RowRect(row);
    QStyleOptionViewItem background = option;
    background.rect = QRect(whole.left(), whole.top(), option.rect.left() - whole.left(), whole.height());
    if (option.state & QStyle::State_Selected) {
        // Whole rows are selected: the highlight covers the branch area too.
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                                   : QPalette::Inactive;
        painter.fillRect(background.rect, option.palette.brush(group, QPalette::Highlight));
    } else {
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &background, &painter, this);
    }

    // The branch indicators: the node's own (its expander), then a line for
    // each ancestor that has siblings below it, where the style draws lines.
    QStyleOption branch;
    branch.initFrom(this);
    branch.state = QStyle::State_Item | (option.state & (QStyle::State_Open | QStyle::State_Children
                                                         | QStyle::State_Sibling | QStyle::State_Selected
                                                         | QStyle::State_Enabled | QStyle::State_Active));
    int x = LevelStart(node) - horizontalOffset();
    branch.rect = QRect(x, whole.top(), m_indent, whole.height());
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, this);
    branch.state &= ~(QStyle::State_Item | QStyle::State_Open | QStyle::State_Children | QStyle::State_Sibling);
    for (const TTreeNode* up = node->Parent(); up; up = up->Parent()) {
        x -= m_indent;
        if (!up->GetNextSibling())
            continue;
        branch.rect = QRect(x, whole.top(), m_indent, whole.height());
        QStyleOption line = branch;
        line.state |= QStyle::State_Sibling;
        style()->drawPrimitive(QStyle::PE_IndicatorBranch, &line, &painter, this);
    }

    itemDelegate()->paint(&painter, option, IndexOf(node));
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
    const QRect area = event->rect();
    painter.fillRect(area, viewport()->palette().brush(viewport()->backgroundRole()));
    int row = std::max(RowAt(area.top()), 0);
    const int last = RowAt(area.bottom());
    for (TTreeNode* node = m_rows.NodeAt(row); node && row <= last; node = m_rows.Below(node), ++row)
        DrawRow(painter, node, row);
}

// --- mouse and keyboard ----------------------------------------------------

TTreeNode* TTreeView::ExpanderAt(const QPoint& point) const
{
    TTreeNode* node = m_rows.NodeAt(RowAt(point.y()));
    if (!node || !node->HasChildren())
        return nullptr;
    const int x = point.x() + horizontalOffset();
    const int start = LevelStart(node);
    return x >= start && x < start + m_indent ? node : nullptr;
}

void TTreeView::mousePressEvent(QMouseEvent* event)
{
    // A press on a node's expander opens or closes it and selects nothing.
    if (event->button() == Qt::LeftButton) {
        if (TTreeNode* node = ExpanderAt(event->position().toPoint())) {
            SetExpanded(node, !m_rows.IsExpanded(node));
            return;
        }
    }
    QAbstractItemView::mousePressEvent(event);
}

void TTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (ExpanderAt(point))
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
    if (clicked && clicked->HasChildren())
        SetExpanded(clicked, !m_rows.IsExpanded(clicked));
}

void TTreeView::keyPressEvent(QKeyEvent* event)
{
    // Opening or closing a node ends what was being typed: a letter after it
    // starts a search of its own.
    const int key = event->key();
    if (key == Qt::Key_Asterisk || key == Qt::Key_Plus || key == Qt::Key_Minus)
        m_typedTimer.invalidate();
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
    TTreeNode* current = ShownNodeFor(NodeAt(currentIndex()));
    if (!current)
        return IndexOf(m_rows.NodeAt(0));
    auto orCurrent = [&](TTreeNode* node) { return IndexOf(node ? node : current); };
    QScrollBar* horizontal = horizontalScrollBar();
    const bool intoChildren = style()->styleHint(QStyle::SH_ItemView_ArrowKeysNavigateIntoChildren, nullptr, this);
    switch (action) {
    case MoveDown:
    case MoveNext:
        return orCurrent(m_rows.Below(current));
    case MoveUp:
    case MovePrevious:
        return orCurrent(m_rows.Above(current));
    case MovePageDown:
        return orCurrent(m_rows.NodeAt(std::min(m_rows.RowOf(current) + RowsInView(), m_rows.Count() - 1)));
    case MovePageUp:
        return orCurrent(m_rows.NodeAt(std::max(m_rows.RowOf(current) - RowsInView(), 0)));
    case MoveHome:
        return orCurrent(m_rows.NodeAt(0));
    case MoveEnd:
        return orCurrent(m_rows.Last());
    case MoveLeft:
        // Left closes an open node; otherwise it goes to the parent where the
        // style says so, or scrolls left.
        if (m_rows.IsExpanded(current) && current->HasChildren() && horizontal->value() == horizontal->minimum())
            SetExpanded(current, false);
        else if (intoChildren && current->Parent())
            return IndexOf(current->Parent());
        else
            horizontal->setValue(horizontal->value() - horizontal->singleStep());
        return IndexOf(current);
    case MoveRight:
        if (current->HasChildren() && !m_rows.IsExpanded(current))
            SetExpanded(current, true);
        else if (intoChildren && current->HasChildren())
            return IndexOf(current->GetFirstChild());
        else
            horizontal->setValue(horizontal->value() + horizontal->singleStep());
        return IndexOf(current);
    }
    return IndexOf(current);
}

// Typing finds the next row shown whose caption starts with what was typed
// (any case), from the row after the current one and round to the top; keys
// in quick succession add up, the same key again moves on to the next match.
void TTreeView::keyboardSearch(const QString& search)
{
    if (m_rows.Count() == 0)
        return;
    // The keys that open and close nodes are never part of a caption
    // searched for, however soon a letter follows them.
    QString typed = search;
    typed.removeIf([](QChar character) { return character == u'+' || character == u'-' || character == u'*'; });
    if (!search.isEmpty() && typed.isEmpty())
        return;
    TTreeNode* start = ShownNodeFor(NodeAt(currentIndex()));
    const bool continuing = m_typedTimer.isValid() && m_typedTimer.elapsed() <= QApplication::keyboardInputInterval();
    m_typedTimer.start();
    bool skipCurrent = false;
    if (typed.isEmpty() || !continuing) {
        m_typed = typed;
        skipCurrent = start != nullptr;
    } else {
        m_typed += typed;
    }
    const bool sameKey = m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size();
    if (sameKey)
        skipCurrent = true;
    if (m_typed.isEmpty())
        return;
    if (!start)
        start = m_rows.NodeAt(0);
    if (skipCurrent) {
        start = m_rows.Below(start);
        if (!start)
            start = m_rows.NodeAt(0);
    }
    const QString wanted = sameKey ? QString(m_typed.front()) : m_typed;
    TTreeNode* node = start;
    do {
        if (node->TextView().startsWith(wanted, Qt::CaseInsensitive)) {
            setCurrentIndex(IndexOf(node));
            return;
        }
        node = m_rows.Below(node);
        if (!node)
            node = m_rows.NodeAt(0);
    } while (node != start);
}

// --- the tree's notifications ----------------------------------------------

void TTreeView::reset()
{
    m_rows.Reset();
    m_shown.Forget();
    m_contentWidth = 0;  // a new tree: its width is measured afresh
    QAbstractItemView::reset();
    UpdateScrollRanges();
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
    const bool selectionGoes = goingAway(m_selected);
    if (selectionGoes || goingAway(NodeAt(currentIndex()))) {
        m_ignoreCurrentChange = true;
        selectionModel()->clear();
        m_ignoreCurrentChange = false;
    }
    if (selectionGoes) {
        m_selected = nullptr;
        m_selectionRemoved = true;
    }
    // A row that shows a node going away is drawn afresh whatever comes
    // there, even a new node made at the same address.
    // (The nodes going are compared by address: a node's position among
    // a hundred thousand siblings may take a renumbering to find.)
    TTreeNode* container = NodeAt(parent);
    constexpr int kFewRows = 64;
    if (end - start < kFewRows) {
        std::vector<const TTreeNode*> going;
        for (int row = start; row <= end; ++row)
            going.push_back(NodeAt(m_items->index(row, 0, parent)));
        m_shown.ForgetIf([&](const TTreeNode* node) {
            for (; node; node = node->Parent()) {
                if (node->Parent() == container)
                    return std::find(going.begin(), going.end(), node) != going.end();
            }
            return false;
        });
    } else {
        m_shown.Forget();
    }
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
    const int first = FirstRowInView();
    const int last = first + RowsInView();  // with the row cut by the bottom edge
    if (bottomRight.row() - topLeft.row() > last - first) {
        m_shown.Forget();
        ScheduleGeometryUpdate();
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int wanted = 0;
    for (int changed = topLeft.row(); changed <= bottomRight.row(); ++changed) {
        const TTreeNode* node = NodeAt(topLeft.siblingAtRow(changed));
        const int row = m_rows.RowOf(node);
        if (row >= first && row <= last)
            wanted = std::max(wanted, RowWidth(node, option));
    }
    GrowContentWidth(wanted);
}

// --- looks -----------------------------------------------------------------

void TTreeView::SetIndent(int indent)
{
    if (indent == m_indent)
        return;
    m_indent = indent;
    m_contentWidth = 0;
    m_shown.Forget();
    updateGeometries();
    viewport()->update();
}

void TTreeView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_rowHeight = 0;
        m_contentWidth = 0;
        m_shown.Forget();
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
    m_shown.Forget();
    m_rowHeight = 0;
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// Other images may make the rows wider: every row in view is measured again.
void TTreeView::StateImagesChanged()
{
    m_shown.Forget();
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

// Qt keeps the selection highlighted (in the inactive colours) when the view
// loses focus; hiding it means painting it like an unselected row.
void TTreeView::ApplyHideSelection()
{
    QPalette p = palette();
    const QPalette defaults = style()->standardPalette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               m_hideSelection ? p.color(QPalette::Inactive, QPalette::Base)
                               : defaults.color(QPalette::Inactive, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               m_hideSelection ? p.color(QPalette::Inactive, QPalette::Text)
                               : defaults.color(QPalette::Inactive, QPalette::HighlightedText));
    setPalette(p);
}

// --- the selection ---------------------------------------------------------

void TTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // A screen reader announces the row the keyboard has reached.
    m_accessibleEvents.CurrentChanged(current);
    if (m_ignoreCurrentChange)
        return;
    TTreeNode* node = NodeAt(current);
    if (node == m_selected)
        return;
    m_selected = node;
    if (m_inEvent) {
        m_changePending = true;
        return;
    }
    Change(node);
}

// As Qt's own tree view, the rows that joined and left the selection.
void TTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    m_accessibleEvents.SelectionChanged(selected, deselected);
}

// Qt makes the clicked row current first and selects it afterwards, by the
// positions rows had before the press; a key, a drag or type-ahead likewise
// selects after the current row has moved. OnChange may move rows (a post that
// rebuilds a path) or take the selection back (a refused post), so it runs
// once Qt is done with the event: whatever it selects then stays selected.
template <class Handler>
bool TTreeView::ChangeAfterwards(Handler&& handle)
{
    if (m_inEvent)
        return handle();
    m_inEvent = true;
    TTreeNode* const before = m_selected;
    bool handled = false;
    try {
        handled = handle();
    } catch (...) {
        m_inEvent = false;
        m_changePending = false;
        throw;
    }
    m_inEvent = false;
    if (m_changePending) {
        m_changePending = false;
        if (m_selected != before)
            Change(m_selected);
    }
    return handled;
}

bool TTreeView::event(QEvent* event)
{
    return ChangeAfterwards([&] { return QAbstractItemView::event(event); });
}

bool TTreeView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        ShowToolTip(static_cast<QHelpEvent*>(event));
        return true;
    }
    return ChangeAfterwards([&] { return QAbstractItemView::viewportEvent(event); });
}

// As native tree views do: a caption the tree cuts off shows whole while the
// mouse rests on it; the node's description (the tree's owner says what it
// is) follows it.
void TTreeView::ShowToolTip(QHelpEvent* event)
{
    const int row = RowAt(event->pos().y());
    TTreeNode* node = m_rows.NodeAt(row);
    QStringList lines;
    if (node) {
        QStyleOptionViewItem option = RowOption(node, row);
        const int width = itemDelegate()->sizeHint(option, IndexOf(node)).width();
        if (option.rect.left() < 0 || option.rect.left() + width > viewport()->width())
            lines.append(IndexOf(node).data(Qt::DisplayRole).toString());
        const QString description = IndexOf(node).data(Qt::ToolTipRole).toString();
        if (!description.isEmpty())
            lines.append(description);
    }
    if (lines.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return;
    }
    QToolTip::showText(event->globalPos(), lines.join(QLatin1Char('\n')), viewport(), RowRect(row));
}

// Qt makes the first row current when a view without a current row gets the
// focus. Focus alone never selects a node here: the keyboard then starts from
// that row, but nothing is reported until the user moves.
void TTreeView::focusInEvent(QFocusEvent* event)
{
    const bool ignoring = m_ignoreCurrentChange;
    m_ignoreCurrentChange = true;
    QAbstractItemView::focusInEvent(event);
    m_ignoreCurrentChange = ignoring;
    m_accessibleEvents.FocusIn();
}

// Inside an update the report waits for its end, and is dropped if a node
// was selected meanwhile: a post takes its record's old leaf away and selects
// the new one, and the editor stays on throughout instead of switching off
// and on again.
void TTreeView::SelectionGone()
{
    m_selectionRemoved = false;
    m_selected = nullptr;
    if (m_items->IsUpdating()) {
        m_selectionGonePending = true;
        return;
    }
    Change(nullptr);
}

void TTreeView::ReportSelectionGoneAfterUpdate()
{
    if (!m_selectionGonePending)
        return;
    m_selectionGonePending = false;
    auto reportIfNoneSelected = [this] {
        if (!m_selected)
            Change(nullptr);
    };
    // An update that ends because of an error ends while the error unwinds:
    // the handler hears of it once the error has been dealt with.
    if (std::uncaught_exceptions() > 0)
        QMetaObject::invokeMethod(this, reportIfNoneSelected, Qt::QueuedConnection);
    else
        reportIfNoneSelected();
}

void TTreeView::Change(TTreeNode* node)
{
    m_selectionGonePending = false;  // whatever is reported now is the news
    if (!OnChange)
        return;
    try {
        OnChange(this, node);
    } catch (...) {
        if (Application)
            Application->HandleException(this);
        else
            qWarning("TTreeView: error in OnChange with no application object to report it");
    }
}
