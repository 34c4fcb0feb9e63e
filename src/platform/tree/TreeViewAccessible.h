#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

class TTreeNode;
class TTreeView;

// What assistive technology (a screen reader) learns of a tree view: a tree
// whose children are the rows shown, each with its caption and whether it is
// selected, current, expanded or can be expanded. Row interfaces are made
// when first asked for and follow their node, not a row number, so a change
// of the tree never makes one describe another node.
class TreeViewAccessible : public QAccessibleWidget {
public:
    explicit TreeViewAccessible(TTreeView* view);
    ~TreeViewAccessible() override;

    // For QAccessible::installFactory.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // The interface of node's row (made when first asked for), nullptr when
    // the node is not shown.
    QAccessibleInterface* RowOf(const TTreeNode* node) const;

private:
    TTreeView* View() const;

    mutable QHash<const TTreeNode*, QAccessible::Id> m_rows;
};

// One row of a tree view, for TreeViewAccessible.
class TreeRowAccessible : public QAccessibleInterface {
public:
    TreeRowAccessible(TTreeView* view, const QModelIndex& index);

    const TTreeNode* Node() const;

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;

private:
    QPointer<TTreeView> m_view;
    QPersistentModelIndex m_index;
};
