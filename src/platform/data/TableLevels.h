#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <vector>

class DatabaseDriver;

// A table read a level at a time through an index that leads with the
// levels' columns (Country, City, Company for the customer tree): the
// distinct values of a level under the values of the levels above it, found
// by jumping from one value to the next in the index (a loose index scan:
// one seek per value, never a scan of the rows in between), and the rows of
// the last level with their keys. Nothing is kept between calls; the driver
// stays open while this is used. Values come as the database stores them,
// NULL as an invalid QVariant; a prefix names a value of each level above
// the one asked for, NULL included.
class TableLevels {
public:
    // quotedColumns: the levels' columns, root first, and quotedKey the
    // table's one-column key, all quoted by driver.
    TableLevels(DatabaseDriver& driver, const QString& quotedTable, const QStringList& quotedColumns,
                const QString& quotedKey);

    int Depth() const { return int(m_columns.size()); }

    // The distinct values of level prefix.size() (below the last) among the
    // rows whose levels above hold prefix: NULL first when a row holds it,
    // then the others in the index's order; after a value (not NULL), only
    // those that come after it, and at most limit of them (-1: all).
    QVariantList Values(const QVariantList& prefix, const QVariant& after = {}, int limit = -1) const;

    struct Row {
        QVariant value;  // of the last level
        QVariant key;
    };
    // The rows under a prefix of every level but the last, in no order.
    std::vector<Row> Rows(const QVariantList& prefix) const;

    // How many rows lie under a prefix (of any length up to Depth()).
    qint64 Count(const QVariantList& prefix) const;

    // A count in stretches that each read about limit index entries, so
    // that a group of millions is counted a few milliseconds at a time:
    // the rows under a prefix of every level but the last whose last value
    // comes after `after` (from the start, NULL included, when after is
    // null), up to and including the value last; end when none lie past it.
    struct Stretch {
        qint64 rows = 0;
        QVariant last;
        bool end = false;
    };
    Stretch CountStretch(const QVariantList& prefix, const QVariant& after, int limit) const;

private:
    // The condition that the first levels hold prefix, with its parameters
    // appended to params; "1 = 1" for an empty prefix.
    QString PrefixCondition(const QVariantList& prefix, QVariantList& params) const;

    DatabaseDriver& m_driver;
    QString m_table;
    QStringList m_columns;
    QString m_key;
};
