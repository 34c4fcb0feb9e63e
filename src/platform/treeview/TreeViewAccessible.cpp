#include "platform/treeview/TreeViewAccessible.h"

#include "platform/treeview/TTreeView.h"
#include "platform/treeview/TreeHeaderAccessible.h"
#include "platform/treeview/TreeRowAccessible.h"

#include <QItemSelectionModel>

TreeViewAccessible::TreeViewAccessible(TTreeView* view)
    : QAccessibleWidget(view, QAccessible::Tree)
{
}

TreeViewAccessible::~TreeViewAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(id);
    if (m_header)
        QAccessible::deleteAccessibleInterface(m_header);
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

// The table, and no actions of the widget's own: Qt's tree view offers none.
void* TreeViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return nullptr;
}

int TreeViewAccessible::childCount() const
{
    return 1 + View()->RowCount();
}

QAccessibleInterface* TreeViewAccessible::HeaderCell() const
{
    if (!m_header)
        m_header = QAccessible::registerAccessibleInterface(new TreeHeaderAccessible(View()));
    return QAccessible::accessibleInterface(m_header);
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
    if (index == 0)
        return HeaderCell();
    return RowOf(View()->NodeOfRow(index - 1));
}

int TreeViewAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || child->parent() != this)
        return -1;
    if (child->role() == QAccessible::ColumnHeader)
        return 0;
    if (child->role() != QAccessible::TreeItem)
        return -1;
    return ChildOfRow(View()->RowOfNode(static_cast<const TreeRowAccessible*>(child)->Node()));
}

QAccessibleInterface* TreeViewAccessible::childAt(int x, int y) const
{
    const QPoint point = View()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!View()->viewport()->rect().contains(point))
        return nullptr;
    return RowOf(View()->Items()->NodeAt(View()->indexAt(point)));
}

QAccessibleInterface* TreeViewAccessible::cellAt(int row, int column) const
{
    return column == 0 ? RowOf(View()->NodeOfRow(row)) : nullptr;
}

int TreeViewAccessible::selectedCellCount() const
{
    return View()->selectionModel()->selectedIndexes().size();
}

QList<QAccessibleInterface*> TreeViewAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    const QModelIndexList selected = View()->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        if (QAccessibleInterface* cell = RowOf(View()->Items()->NodeAt(index)))
            cells << cell;
    }
    return cells;
}

QString TreeViewAccessible::columnDescription(int column) const
{
    return View()->model()->headerData(column, Qt::Horizontal).toString();
}

int TreeViewAccessible::selectedRowCount() const
{
    return View()->selectionModel()->selectedRows().size();
}

int TreeViewAccessible::columnCount() const
{
    return 1;
}

int TreeViewAccessible::rowCount() const
{
    return View()->RowCount();
}

QList<int> TreeViewAccessible::selectedRows() const
{
    QList<int> rows;
    const QModelIndexList selected = View()->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected) {
        const int row = View()->RowOfNode(View()->Items()->NodeAt(index));
        if (row >= 0)
            rows << row;
    }
    return rows;
}

bool TreeViewAccessible::isRowSelected(int row) const
{
    const TTreeNode* node = View()->NodeOfRow(row);
    return node && View()->selectionModel()->isSelected(View()->Items()->IndexOf(node));
}

// Selecting a row is what a click on it does: the view's OnChange follows.
bool TreeViewAccessible::selectRow(int row)
{
    TTreeNode* node = View()->NodeOfRow(row);
    if (!node)
        return false;
    View()->SetSelected(node);
    return true;
}

// The view selects one row: as with Qt's own views, assistive technology
// never empties its selection.
bool TreeViewAccessible::unselectRow(int)
{
    return false;
}
