#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

class TTreeNode;
class TTreeView;

// What assistive technology (a screen reader) learns of a tree view: what it
// learnt of Qt's own tree view. A table of one column whose rows are the rows
// shown (a screen reader says "row 3 of 21" from it), with the column's
// header cell as the first child and a cell for each row, with its caption,
// whether it is selected, current, expanded or can be expanded, and Qt's
// "Toggle" action. Beyond Qt's view, each row tells its level and the view
// announces a row that opens or closes.
//
// Row interfaces are made when first asked for and follow their node, not a
// row number, so a change of the tree never makes one describe another node.
class TreeViewAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TreeViewAccessible(TTreeView* view);
    ~TreeViewAccessible() override;

    // For QAccessible::installFactory.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);

    // The child index of a row shown (the header cell comes first).
    static int ChildOfRow(int row) { return row < 0 ? -1 : row + 1; }

    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // QAccessibleTableInterface: the rows shown, in one column.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    // Rows follow their nodes: a change of the tree leaves nothing to renumber.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // The interface of node's row (made when first asked for), nullptr when
    // the node is not shown.
    QAccessibleInterface* RowOf(const TTreeNode* node) const;
    QAccessibleInterface* HeaderCell() const;

private:
    TTreeView* View() const;

    mutable QHash<const TTreeNode*, QAccessible::Id> m_rows;
    mutable QAccessible::Id m_header = 0;
};
