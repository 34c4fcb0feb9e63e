#pragma once

#include "platform/treeview/AccessibleLeaf.h"

#include <QPointer>

class TTreeView;

// The header cell of a tree view's one column: it has no header shown.
class TreeHeaderAccessible : public AccessibleLeaf {
public:
    explicit TreeHeaderAccessible(TTreeView* view);

    bool isValid() const override { return !m_view.isNull(); }
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text type) const override;
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override;

private:
    QPointer<TTreeView> m_view;
};
