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

// One row of a tree view, for TreeViewAccessible: a cell of its table.
class TreeRowAccessible : public QAccessibleInterface,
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
    QPointer<TTreeView> m_view;
    QPersistentModelIndex m_index;
};

// The header cell of a tree view's one column: it has no header shown.
class TreeHeaderAccessible : public QAccessibleInterface {
public:
    explicit TreeHeaderAccessible(TTreeView* view);

    bool isValid() const override { return !m_view.isNull(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override;

private:
    QPointer<TTreeView> m_view;
};
