#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

// customer-tree --import: customers from CSV (CsvReader) added to the
// customer table, all of them in one transaction or none.
//
// The header row names the columns, matched to the table's without regard to
// case; a name the table does not have is refused, and so is a file without
// the primary key's columns. Columns the file leaves out take the table's
// defaults. An empty unquoted field is NULL, "" an empty text. Every row is
// checked before anything is kept: a field count unlike the header's, a
// misplaced quote, invalid UTF-8, a number that is none (or does not fit its
// column), a text longer than its column, a missing value the table requires,
// and a value its primary key or a unique index already has (in the table, or
// on an earlier line). One refused row and nothing is written.
//
// The rows go in through the driver's bulk insert: the database's own
// triggers log them, so every window following the table sees them as any
// other change.
class CsvReader;

class CustomerImport {
public:
    // How many refused lines a report lists; the rest are counted.
    static constexpr int kListedRefusals = 20;

    struct Refusal {
        qint64 line = 0;
        QString reason;
    };
    struct Result {
        qint64 imported = 0;
        qint64 refusedCount = 0;
        QList<Refusal> refused;  // the first kListedRefusals
    };

    // Raises Exception when the data cannot be used at all (no header, an
    // unknown column, a read-only table) and EDatabaseError for the database.
    static Result Read(const QString& alias, const QString& tableName, QByteArrayView data);
    // From a file, read as it comes; "-" is standard input. A record longer
    // than the table's columns can hold stops the reading at its line.
    static Result ReadFile(const QString& alias, const QString& tableName, const QString& path);

    // The refused lines, one to a line ("line 7: ..."), then "and N more".
    static QString RefusalText(const Result& result);

private:
    static Result Run(const QString& alias, const QString& tableName, CsvReader& reader);
};
