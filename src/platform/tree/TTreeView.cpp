#include "platform/tree/TTreeView.h"

#include "platform/application/TApplication.h"
#include "platform/controls/TImageList.h"
#include "platform/tree/StateImageDelegate.h"

#include <QHeaderView>

TTreeView::TTreeView(QWidget* parent)
    : QTreeView(parent)
    , m_items(new TTreeNodes(this))
{
    setModel(m_items);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(true);  // keeps layout cheap on levels of many thousands
    // Long captions scroll sideways instead of being cut. The view sizes its
    // one column itself (see FitColumnToRowsInView), so the header never
    // resizes it on its own.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setResizeContentsPrecision(0);
    setItemDelegate(new StateImageDelegate(this));
    SetReadOnly(false);
    ApplyHideSelection();

    connect(m_items, &TTreeNodes::UpdatingChanged, this, [this](bool updating) { setUpdatesEnabled(!updating); });
    // Connected after the view's own handlers, so the view is consistent again
    // when OnChange hears that the selected node is gone.
    connect(m_items, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_selectionRemoved)
            SelectionGone();
    });
    connect(m_items, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_selectionRemoved = m_selected != nullptr;
        m_ignoreCurrentChange = true;
    });
    connect(m_items, &QAbstractItemModel::modelReset, this, [this] {
        // A new tree: its width is measured afresh.
        header()->resizeSection(0, 0);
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
        expand(m_items->IndexOf(up));
    // OnChange may reshape the tree, node included: afterwards the node is
    // known only through a persistent index.
    const QPersistentModelIndex index(m_items->IndexOf(node));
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

// The column is as wide as the widest row measured so far among the rows in
// view, and grows only while the tree lives (a new tree starts afresh).
// Measuring the rows in view keeps a change cheap however many rows a level
// has; never shrinking is what lets the layout settle: a narrower column can
// drop the horizontal scroll bar, which shows more rows, which can be wider
// again, and a column sized to exactly the rows in view would chase its
// scroll bars for ever.
void TTreeView::FitColumnToRowsInView()
{
    if (m_fittingColumn || !model() || isHidden())
        return;
    m_fittingColumn = true;
    const int wanted = sizeHintForColumn(0);
    if (wanted > header()->sectionSize(0))
        header()->resizeSection(0, wanted);
    m_fittingColumn = false;
}

void TTreeView::updateGeometries()
{
    FitColumnToRowsInView();
    QTreeView::updateGeometries();
}

void TTreeView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    if (dy != 0)
        FitColumnToRowsInView();
}

void TTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
        FitColumnToRowsInView();
}

void TTreeView::SetStateImages(TImageList* images)
{
    m_stateImages = images;
    static_cast<StateImageDelegate*>(itemDelegate())->SetImages(images);
    if (images)
        connect(images, &TImageList::Changed, viewport(), qOverload<>(&QWidget::update), Qt::UniqueConnection);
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

void TTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (m_ignoreCurrentChange)
        return;
    TTreeNode* node = m_items->NodeAt(current);
    if (node == m_selected)
        return;
    m_selected = node;
    if (m_inMousePress) {
        m_changePending = true;
        return;
    }
    Change(node);
}

// Qt makes the clicked row current first and selects it afterwards, by the
// positions rows had before the press. OnChange may move rows (a post that
// rebuilds a path), so it runs once Qt is done with the press.
void TTreeView::mousePressEvent(QMouseEvent* event)
{
    m_inMousePress = true;
    QTreeView::mousePressEvent(event);
    m_inMousePress = false;
    if (m_changePending) {
        m_changePending = false;
        Change(m_selected);
    }
}

void TTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // Is the selection, or a current row that is not selected (see
    // focusInEvent), inside the rows going away? Then clear it first, so that
    // neither the view nor the selection model moves it to a neighbour.
    auto goingAway = [&](TTreeNode* node) {
        for (; node; node = node->Parent()) {
            if (m_items->IndexOf(node->Parent()) == parent && node->Index() >= start && node->Index() <= end)
                return true;
        }
        return false;
    };
    const bool selectionGoes = goingAway(m_selected);
    if (selectionGoes || goingAway(m_items->NodeAt(currentIndex()))) {
        m_ignoreCurrentChange = true;
        selectionModel()->clear();
        m_ignoreCurrentChange = false;
    }
    if (selectionGoes) {
        m_selected = nullptr;
        m_selectionRemoved = true;
    }
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

// Qt makes the first row current when a view without a current row gets the
// focus. Focus alone never selects a node here: the keyboard then starts from
// that row, but nothing is reported until the user moves.
void TTreeView::focusInEvent(QFocusEvent* event)
{
    const bool ignoring = m_ignoreCurrentChange;
    m_ignoreCurrentChange = true;
    QTreeView::focusInEvent(event);
    m_ignoreCurrentChange = ignoring;
}

void TTreeView::SelectionGone()
{
    m_selectionRemoved = false;
    m_selected = nullptr;
    Change(nullptr);
}

void TTreeView::Change(TTreeNode* node)
{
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
