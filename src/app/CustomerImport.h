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
// misplaced quote, text that is not UTF-8 (or not of the encoding given),
// a number that is none (or does not fit its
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
        qint64 record = 0;
        qint64 line = 0;
        QString reason;
    };
    struct Result {
        qint64 imported = 0;
        qint64 refusedCount = 0;
        QList<Refusal> refused;  // the first kListedRefusals
        // When records were refused for text that is not UTF-8: what the
        // file looks like and how to import it.
        QString encodingHint;
    };

    // Raises Exception when the data cannot be used at all (no header, an
    // unknown column, a read-only table) and EDatabaseError for the database.
    static Result Read(const QString& alias, const QString& tableName, QByteArrayView data);
    // From a file, read as it comes; "-" is standard input. A record longer
    // than the table's columns can hold stops the reading at its line. With
    // an encoding (a name TextEncoding takes) the file is converted from it
    // as it is read; an unknown name raises Exception before anything is read.
    static Result ReadFile(const QString& alias, const QString& tableName, const QString& path,
                           const QString& encoding = {});

    // The refused records, one to a line ("record 7 (line 8): ..."), then
    // "and N more", then the encoding hint.
    static QString RefusalText(const Result& result);

    // Where a reading's text comes from (for the import's own use).
    struct Source;

private:
    static Result Run(const QString& alias, const QString& tableName, CsvReader& reader, const Source& source);
};
