#include "platform/treeview/TreeViewAccessibleEvents.h"

#include "platform/tree/TTreeNodes.h"

#include "platform/controls/Announcer.h"
#include "platform/treeview/TTreeView.h"
#include "platform/treeview/TreeViewAccessible.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>

TreeViewAccessibleEvents::TreeViewAccessibleEvents(TTreeView& view)
    : m_view(view)
{
    static const bool installed = [] {
        QAccessible::installFactory(TreeViewAccessible::Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void TreeViewAccessibleEvents::CurrentChanged(const QModelIndex& current)
{
    if (!QAccessible::isActive() || !m_view.hasFocus())
        return;
    const int row = m_view.RowOfNode(m_view.Items()->NodeAt(current));
    if (row < 0)
        return;
    QAccessibleEvent event(&m_view, QAccessible::Focus);
    event.setChild(TreeViewAccessible::ChildOfRow(row));
    QAccessible::updateAccessibility(&event);
}

void TreeViewAccessibleEvents::FocusIn()
{
    if (!QAccessible::isActive())
        return;
    QMetaObject::invokeMethod(
        &m_view, [view = QPointer<TTreeView>(&m_view)] {
            if (view)
                view->AccessibleEvents().CurrentChanged(view->currentIndex());
        },
        Qt::QueuedConnection);
}

// As Qt's own tree view, the first row that joined and the first that left.
void TreeViewAccessibleEvents::SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!QAccessible::isActive())
        return;
    auto announce = [this](const QItemSelection& rows, QAccessible::Event type) {
        const QModelIndexList indexes = rows.indexes();
        const int row = indexes.isEmpty() ? -1 : m_view.RowOfNode(m_view.Items()->NodeAt(indexes.first()));
        if (row < 0)
            return;
        QAccessibleEvent event(&m_view, type);
        event.setChild(TreeViewAccessible::ChildOfRow(row));
        QAccessible::updateAccessibility(&event);
    };
    announce(selected, QAccessible::SelectionAdd);
    announce(deselected, QAccessible::SelectionRemove);
}

void TreeViewAccessibleEvents::RowsMoved()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTableModelChangeEvent event(&m_view, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

void TreeViewAccessibleEvents::ExpandedChanged(const TTreeNode* node, bool expanded)
{
    if (!QAccessible::isActive() || !node->Owner()->MayHaveChildren(node))
        return;
    auto* tree = dynamic_cast<TreeViewAccessible*>(QAccessible::queryAccessibleInterface(&m_view));
    QAccessibleInterface* row = tree ? tree->RowOf(node) : nullptr;
    if (!row)
        return;
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(row, changed);
    QAccessible::updateAccessibility(&event);
    // The ancestors a selection opens on its way are not the user's doing:
    // only the row the user is on is spoken.
    if (m_view.hasFocus() && m_view.Items()->NodeAt(m_view.currentIndex()) == node)
        Announcer::Say(&m_view, expanded ? QCoreApplication::translate("TTreeView", "expanded")
                                         : QCoreApplication::translate("TTreeView", "collapsed"));
}
