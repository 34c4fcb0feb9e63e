#include "platform/tree/TreeViewAccessible.h"

#include "platform/tree/TTreeView.h"

#include <QItemSelectionModel>

TreeViewAccessible::TreeViewAccessible(TTreeView* view)
    : QAccessibleWidget(view, QAccessible::Tree)
{
}

TreeViewAccessible::~TreeViewAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* TreeViewAccessible::Factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TTreeView") && object && object->isWidgetType())
        return new TreeViewAccessible(static_cast<TTreeView*>(object));
    return nullptr;
}

TTreeView* TreeViewAccessible::View() const
{
    return static_cast<TTreeView*>(widget());
}

int TreeViewAccessible::childCount() const
{
    return View()->RowCount();
}

QAccessibleInterface* TreeViewAccessible::RowOf(const TTreeNode* node) const
{
    if (!node || View()->RowOfNode(node) < 0)
        return nullptr;
    const auto known = m_rows.constFind(node);
    if (known != m_rows.cend()) {
        auto* row = static_cast<TreeRowAccessible*>(QAccessible::accessibleInterface(*known));
        if (row && row->isValid() && row->Node() == node)
            return row;
        // The node it described is gone (and another took its address).
        QAccessible::deleteAccessibleInterface(*known);
        m_rows.remove(node);
    }
    // Rows of nodes since removed are dropped now and then.
    if (m_rows.size() > 4096) {
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            QAccessibleInterface* row = QAccessible::accessibleInterface(*it);
            if (row && row->isValid()) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(*it);
            it = m_rows.erase(it);
        }
    }
    auto* row = new TreeRowAccessible(View(), View()->Items()->IndexOf(node));
    m_rows.insert(node, QAccessible::registerAccessibleInterface(row));
    return row;
}

QAccessibleInterface* TreeViewAccessible::child(int index) const
{
    return RowOf(View()->NodeOfRow(index));
}

int TreeViewAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || child->role() != QAccessible::TreeItem || child->parent() != this)
        return -1;
    return View()->RowOfNode(static_cast<const TreeRowAccessible*>(child)->Node());
}

QAccessibleInterface* TreeViewAccessible::childAt(int x, int y) const
{
    const QPoint point = View()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!View()->viewport()->rect().contains(point))
        return nullptr;
    return RowOf(View()->Items()->NodeAt(View()->indexAt(point)));
}

TreeRowAccessible::TreeRowAccessible(TTreeView* view, const QModelIndex& index)
    : m_view(view)
    , m_index(index)
{
}

const TTreeNode* TreeRowAccessible::Node() const
{
    return m_view ? m_view->Items()->NodeAt(m_index) : nullptr;
}

bool TreeRowAccessible::isValid() const
{
    return m_view && m_index.isValid();
}

QWindow* TreeRowAccessible::window() const
{
    return m_view ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TreeRowAccessible::parent() const
{
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString TreeRowAccessible::text(QAccessible::Text type) const
{
    const TTreeNode* node = Node();
    if (!node || type != QAccessible::Name)
        return {};
    return node->Text();
}

QRect TreeRowAccessible::rect() const
{
    if (!isValid())
        return {};
    const QRect local = m_view->visualRect(m_index);
    if (!local.isValid())
        return {};
    return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State TreeRowAccessible::state() const
{
    QAccessible::State state;
    const TTreeNode* node = Node();
    if (!node) {
        state.invalid = true;
        return state;
    }
    state.selectable = true;
    state.focusable = true;
    state.selected = m_view->selectionModel()->isSelected(m_index);
    state.focused = m_view->hasFocus() && m_view->currentIndex() == m_index;
    state.active = state.focused;
    const QRect shown = m_view->visualRect(m_index);
    state.invisible = !shown.isValid();
    state.offscreen = state.invisible || !m_view->viewport()->rect().intersects(shown);
    if (node->HasChildren()) {
        state.expandable = true;
        state.expanded = m_view->isExpanded(m_index);
        state.collapsed = !state.expanded;
    }
    return state;
}
