#include "platform/treeview/TreeRowAccessible.h"

#include "platform/treeview/TTreeView.h"
#include "platform/treeview/TreeViewAccessible.h"

#include <QCoreApplication>
#include <QItemSelectionModel>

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
        return Description();
    default:
        return {};
    }
}

// Where the row stands, then what the tree tells of it ("2 companies"):
// Qt 6.4's bridge passes on neither the level nor a place among siblings, and
// a screen reader speaks the description after the caption and the state.
QString TreeRowAccessible::Description() const
{
    const TTreeNode* node = Node();
    const TTreeNode* parent = node->Parent();
    const int siblings = parent ? parent->Count() : m_view->Items()->RootCount();
    QString text = QCoreApplication::translate("TTreeView", "level %1, %2 of %3")
                       .arg(Level())
                       .arg(node->Index() + 1)
                       .arg(siblings);
    const QString told = m_index.data(Qt::AccessibleDescriptionRole).toString();
    if (!told.isEmpty())
        text += QStringLiteral(", ") + told;
    return text;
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
