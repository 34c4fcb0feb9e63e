#include "platform/tree/TreeViewAccessible.h"

#include "platform/tree/TTreeView.h"

#include <QItemSelectionModel>

TreeViewAccessible::TreeViewAccessible(TTreeView* view)
    : QAccessibleWidget(view, QAccessible::Tree)
{
}

TreeViewAccessible::~TreeViewAccessible()
{
    // Registered interfaces belong to QAccessible, so they are released by id and not with delete.
    // An m_header of 0 means the header cell was never asked for.
    for (const QAccessible::Id id : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(id);
    if (m_header)
        QAccessible::deleteAccessibleInterface(m_header);
}

QAccessibleInterface* TreeViewAccessible::Factory(const QString& className, QObject* object)
{
    // Qt asks with the class name of the object and then those of its base classes, so a class
    // derived from TTreeView gets here too. Returning nullptr lets Qt try other factories.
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
    // The header is child 0, so 10 rows make 11 children.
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
    // A node that has no row in the view gets no interface, so callers must expect nullptr.
    if (!node || View()->RowOfNode(node) < 0)
        return nullptr;
    const auto known = m_rows.constFind(node);
    if (known != m_rows.cend()) {
        auto* row = static_cast<TreeRowAccessible*>(QAccessible::accessibleInterface(*known));
        // The map knows only the node's address. The row's persistent index tells whether that
        // address still stands for the node the row was made for.
        if (row && row->isValid() && row->Node() == node)
            return row;
        // The node it described is gone (and another took its address).
        QAccessible::deleteAccessibleInterface(*known);
        // This comes after the deletion because known points into m_rows and is no longer usable
        // once its entry is removed.
        m_rows.remove(node);
    }
    // Rows of nodes since removed are dropped now and then.
    if (m_rows.size() > 4096) {
        // Only dead rows go, so 4096 is the size that starts a sweep and not a limit: 5000 live
        // rows all stay. erase already returns the next entry, hence the step forward only where a
        // row is kept.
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
    // From here QAccessible owns the row, and m_rows keeps just the id to find or delete it by.
    m_rows.insert(node, QAccessible::registerAccessibleInterface(row));
    return row;
}

QAccessibleInterface* TreeViewAccessible::child(int index) const
{
    if (index == 0)
        return HeaderCell();
    // Child 5 is row 4, as the header takes child 0.
    return RowOf(View()->NodeOfRow(index - 1));
}

int TreeViewAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // The parent is tested before the roles: a tree item of this very table is one of the rows
    // made by RowOf, which the cast below depends on.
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
    // indexAt expects viewport coordinates. A point on the view's frame or elsewhere outside the
    // viewport finds no child.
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
        // A selected node without a row in the view has no cell and is left out.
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
    // A row number without a node counts as not selected.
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

TreeRowAccessible::TreeRowAccessible(TTreeView* view, const QModelIndex& index)
    : m_view(view)
    , m_index(index)
{
}

const TTreeNode* TreeRowAccessible::Node() const
{
    return m_view ? m_view->Items()->NodeAt(m_index) : nullptr;
}

int TreeRowAccessible::Level() const
{
    const TTreeNode* node = Node();
    return node ? node->Level() + 1 : 0;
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

QAccessibleInterface* TreeRowAccessible::table() const
{
    return parent();
}

void* TreeRowAccessible::interface_cast(QAccessible::InterfaceType type)
{
    switch (type) {
    case QAccessible::TableCellInterface:
        return static_cast<QAccessibleTableCellInterface*>(this);
    case QAccessible::ActionInterface:
        return static_cast<QAccessibleActionInterface*>(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    case QAccessible::AttributesInterface:
        return static_cast<QAccessibleAttributesInterface*>(this);
#endif
    default:
        return nullptr;
    }
}

QString TreeRowAccessible::text(QAccessible::Text type) const
{
    if (!Node())
        return {};
    switch (type) {
    case QAccessible::Name:
        return m_index.data(Qt::AccessibleTextRole).toString();
    case QAccessible::Description:
        return m_index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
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

// As Qt's own tree view states a row: "focused" is the current row, whether
// the view has the focus or not.
QAccessible::State TreeRowAccessible::state() const
{
    QAccessible::State state;
    const TTreeNode* node = Node();
    if (!node) {
        state.invalid = true;
        return state;
    }
    const QRect shown = rect();
    if (!QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size()).intersects(shown))
        state.invisible = true;
    QItemSelectionModel* selection = m_view->selectionModel();
    state.selected = selection->isSelected(m_index);
    state.focused = selection->currentIndex() == m_index;
    if (m_index.flags() & Qt::ItemIsSelectable) {
        state.selectable = true;
        state.focusable = true;
    }
    state.expandable = node->HasChildren();
    state.expanded = m_view->isExpanded(m_index);
    return state;
}

bool TreeRowAccessible::isSelected() const
{
    return isValid() && m_view->selectionModel()->isSelected(m_index);
}

QList<QAccessibleInterface*> TreeRowAccessible::columnHeaderCells() const
{
    if (!m_view)
        return {};
    auto* tree = static_cast<TreeViewAccessible*>(QAccessible::queryAccessibleInterface(m_view.data()));
    return {tree->HeaderCell()};
}

int TreeRowAccessible::rowIndex() const
{
    return m_view ? m_view->RowOfNode(Node()) : -1;
}

QStringList TreeRowAccessible::actionNames() const
{
    return {toggleAction()};
}

void TreeRowAccessible::doAction(const QString& actionName)
{
    if (actionName != toggleAction() || !isValid())
        return;
    auto* tree = static_cast<TreeViewAccessible*>(table());
    const int row = rowIndex();
    if (isSelected())
        tree->unselectRow(row);
    else
        tree->selectRow(row);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
QVariant TreeRowAccessible::attributeValue(QAccessible::Attribute key) const
{
    if (key == QAccessible::Attribute::Level && Node())
        return Level();
    return {};
}
#endif

TreeHeaderAccessible::TreeHeaderAccessible(TTreeView* view)
    : m_view(view)
{
}

QAccessibleInterface* TreeHeaderAccessible::parent() const
{
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString TreeHeaderAccessible::text(QAccessible::Text type) const
{
    if (!m_view)
        return {};
    const QAbstractItemModel* model = m_view->model();
    switch (type) {
    case QAccessible::Name: {
        const QString text = model->headerData(0, Qt::Horizontal, Qt::AccessibleTextRole).toString();
        return text.isEmpty() ? model->headerData(0, Qt::Horizontal).toString() : text;
    }
    case QAccessible::Description:
        return model->headerData(0, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

QAccessible::State TreeHeaderAccessible::state() const
{
    QAccessible::State state;
    state.invisible = true;  // the view shows no header
    state.disabled = m_view && !m_view->isEnabled();
    return state;
}
