#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>
#include <utility>

class DatabaseDriver;

// The statements a table runs on its database, as texts with their
// parameters: the walk's queries, reading a record by its key, and the
// checked writes. Nothing here runs a statement; the driver is asked only
// how it writes a term (quoting, NULL order, exact comparison, verbs).
//
// Columns are the table's fields, then a hidden row key when the table has
// no primary key; a row holds a value for each of them.
class TableStatements {
public:
    using Statement = std::pair<QString, QVariantList>;

    TableStatements() = default;
    TableStatements(const DatabaseDriver& driver, const QString& quotedTable, const QStringList& quotedColumns,
                    const QList<int>& keyColumns);

    const QString& QuotedTable() const { return m_quotedTable; }
    const QStringList& QuotedColumns() const { return m_quotedColumns; }
    const QList<int>& KeyColumns() const { return m_keyColumns; }
    // The walk's order: the index fields, then the key columns.
    const QList<int>& Order() const { return m_orderColumns; }
    void SetOrder(const QList<int>& columns) { m_orderColumns = columns; }

    QString Count() const;
    // Every row; ordered: in the walk's order, else as the database stores them.
    QString SelectAll(bool ordered) const;
    // Only the columns asked for and the key's; at: where each column stands
    // in the rows (-1: not asked for).
    QString SelectSome(const QList<int>& columns, bool ordered, QVector<int>& at) const;
    // The queries that walk on from row, one per step of the order.
    // Backwards, and when only the first row is wanted, each reads one row.
    QList<Statement> WalkFrom(const QVector<QVariant>& row, bool backwards, bool firstOnly = false) const;
    Statement ReadByKey(const QVariantList& key) const;
    // One row when a record is stored exactly as row holds it; one row when
    // a record with row's key is stored.
    Statement SameRow(const QVector<QVariant>& row) const;
    Statement SameKey(const QVector<QVariant>& row) const;
    // Another row that already has values in the unique key's fields; when
    // not inserting, original is the row as read before the edit (which is
    // not another).
    Statement KeyTaken(const QList<int>& key, const QVector<QVariant>& values, bool inserting,
                       const QVector<QVariant>& original) const;
    // Unset fields are left out so that their defaults apply.
    Statement Insert(const QVector<QVariant>& values) const;
    // Changes the changed fields of the row stored as original; its text is
    // empty when nothing is changed.
    Statement Update(const QVector<QVariant>& values, const QVector<bool>& changed,
                     const QVector<QVariant>& original) const;
    Statement Delete(const QVector<QVariant>& row) const;

    static bool IsNull(const QVariant& value) { return !value.isValid() || value.isNull(); }

private:
    QString OrderBy(bool descending) const;
    QString KeyCondition() const;
    QString RowCondition(const QVector<QVariant>& row, QVariantList& params) const;

    const DatabaseDriver* m_driver = nullptr;
    QString m_quotedTable;
    QStringList m_quotedColumns;
    QList<int> m_keyColumns;
    QList<int> m_orderColumns;
    QString m_selectSql;
};
