#pragma once

#include "platform/data/ColumnInfo.h"
#include "app/ValueFingerprints.h"

#include <QList>
#include <limits>
#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

class CsvReader;

// What an import checks of a CSV file against a table, before the database
// sees a row of it: the header names columns of the table (without regard to
// case), each once, the primary key's among them; a record has the header's
// fields, each one its column can hold (a whole number in range, a number,
// UTF-8 text no longer than the column), a value for every column that
// requires one, and no value of a unique key an earlier line or the table
// already has. It also bounds what the reader holds: a record longer than
// the table's columns can hold is refused at its line, and nothing after it
// is read.
class CustomerRecordCheck {
public:
    struct Table {
        QString name;
        QList<ColumnInfo> columns;
        QList<int> primaryKey;         // positions in columns
        QList<QList<int>> uniqueKeys;  // the primary key among them
    };
    // What a column of the file must hold, from the table's column.
    struct ColumnRule {
        QString name;
        enum class Kind { Text, Integer, Number } kind = Kind::Text;
        qint64 minimum = std::numeric_limits<qint64>::min();
        qint64 maximum = std::numeric_limits<qint64>::max();
        int size = 0;  // characters at most; 0: any
        bool required = false;
    };
    // A unique key the file gives every column of.
    struct Key {
        QString name;               // "Country/City/Company"
        QList<int> fields;          // positions in the file's columns
        QList<int> tablePositions;  // positions in the table's columns
        ValueFingerprints seen;
    };

    explicit CustomerRecordCheck(Table table);

    // The encoding the file was read from, as a refusal names it (the text
    // the check sees is UTF-8 either way).
    void SetEncodingName(const QString& name) { m_encodingName = name; }

    // Reads the header; raises Exception naming what is wrong with it.
    void ReadHeader(CsvReader& reader);
    // The table's columns the file gives, in the file's order.
    const QList<int>& FileColumns() const { return m_fileColumns; }
    QStringList FileColumnNames() const;

    // The keys whose values the file may repeat. A value the table has
    // already is added by AddTableValue, its columns' texts in the key's order.
    std::vector<Key>& Keys() { return m_keys; }
    static void AddTableValue(Key& key, const std::vector<QByteArrayView>& texts);

    // Checks the reader's current record: empty when it may go in, else why not.
    QString Check(const CsvReader& reader);
    // The fields of the record last checked: NULL, or an integer's value.
    bool IsNull(size_t field) const { return m_nulls[field]; }
    bool IsInteger(size_t field) const;
    qint64 Integer(size_t field) const { return m_integers[field]; }

private:
    QString ColumnNames() const;
    // Where a record began: the line of the file of an earlier record.
    void NoteLine(qint64 record, qint64 line);
    qint64 LineOf(qint64 record) const;

    Table m_table;
    QList<int> m_fileColumns;
    std::vector<ColumnRule> m_rules;
    std::vector<Key> m_keys;
    std::string m_key;
    std::vector<qint64> m_integers;
    std::vector<bool> m_nulls;
    QString m_encodingName = QStringLiteral("UTF-8");
    // How many lines ahead of its record number each record starts, kept
    // only where that changes (quoted line breaks, blank lines): a few
    // entries for most files however long.
    std::vector<std::pair<qint64, qint64>> m_lineShifts;
};
