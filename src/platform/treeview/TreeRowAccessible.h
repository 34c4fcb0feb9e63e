#pragma once

#include "platform/treeview/AccessibleLeaf.h"

#include <QAccessible>
#include <QPersistentModelIndex>
#include <QPointer>

class TTreeNode;
class TTreeView;

// One row of a tree view, for TreeViewAccessible: a cell of its table.
class TreeRowAccessible : public AccessibleLeaf,
                          public QAccessibleTableCellInterface,
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
                          public QAccessibleAttributesInterface,
#endif
                          public QAccessibleActionInterface {
public:
    TreeRowAccessible(TTreeView* view, const QModelIndex& index);

    const TTreeNode* Node() const;
    // 1 for a root, 2 for its children, ... (0 once the node is gone).
    int Level() const;

    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text type) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableCellInterface
    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

    // QAccessibleActionInterface: Toggle selects the row, or takes it out
    // of the selection where the view allows none.
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // The level, which Qt's AT-SPI bridge hands on as the object attribute
    // "level" that screen readers speak for tree items.
    QList<QAccessible::Attribute> attributeKeys() const override { return {QAccessible::Attribute::Level}; }
    QVariant attributeValue(QAccessible::Attribute key) const override;
#endif

private:
    QString Description() const;

    QPointer<TTreeView> m_view;
    QPersistentModelIndex m_index;
};
