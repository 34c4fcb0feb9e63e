#include "platform/treeview/TreeHeaderAccessible.h"

#include "platform/treeview/TTreeView.h"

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
