#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

// The records of a CSV text (RFC 4180): fields separated by commas, records
// by CRLF or LF, a field in double quotes when it holds a comma, a quote
// (doubled) or a line end. A UTF-8 byte order mark at the start is skipped
// and blank lines are passed over. The text is read as bytes: checking that
// a field is UTF-8, or a number, is the caller's.
//
// A record with a misplaced quote is still returned, with Problem() saying
// what is wrong, and reading goes on at the next line: every bad record of a
// file can be reported, not only the first.
class CsvReader {
public:
    struct Field {
        QByteArray text;      // shares the reader's data where it can
        bool quoted = false;  // "" is an empty text; an empty unquoted field is NULL to the importer
    };

    // data must outlive the reader.
    explicit CsvReader(QByteArrayView data);

    // Steps to the next record; false when there is none.
    bool Next();
    const std::vector<Field>& Fields() const { return m_fields; }
    // The line of the file on which the record starts, from 1.
    qint64 Line() const { return m_line; }
    // Why the record is malformed; empty when it is not.
    const QString& Problem() const { return m_problem; }

private:
    void ReadQuoted(Field& field);
    void ReadUnquoted(Field& field);
    void SkipRestOfLine();

    QByteArrayView m_data;
    qsizetype m_position = 0;
    qint64 m_nextLine = 1;
    qint64 m_line = 0;
    std::vector<Field> m_fields;
    qsizetype m_fieldCount = 0;
    QString m_problem;
};
