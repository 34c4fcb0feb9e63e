#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

class QIODevice;

// The records of a CSV text (RFC 4180) as spreadsheets and other RFC 4180
// readers see them: fields separated by commas; outside quotes CRLF, LF and a
// bare CR each end a record; a field in double quotes when it holds a comma,
// a quote (doubled) or a line end. A UTF-8 byte order mark is skipped at the
// start of the text only (U+FEFF anywhere else is a character of its field),
// and blank lines are passed over. Lines are counted as records end them
// (CRLF as one). The text is read as bytes: checking that a field is UTF-8,
// or a number, is the caller's. A NUL byte is no character of any text: its
// record is refused.
//
// A record with a misplaced quote is still returned, with Problem() saying
// what is wrong, and reading goes on at the next line: every bad record of a
// file can be reported, not only the first.
//
// Read from a device, the reader holds one record at a time, and with limits
// set (SetLimits) never more than the longest record allowed: a record
// longer than that is returned with its problem as soon as that much of it
// is read, and reading stops there, so that a device without end or a line
// of gigabytes costs no more memory than a record that fits.
class CsvReader {
public:
    struct Field {
        QByteArray text;      // shares the reader's data where it can
        bool quoted = false;  // "" is an empty text; an empty unquoted field is NULL to the importer
    };

    // data must outlive the reader.
    explicit CsvReader(QByteArrayView data);
    // Reads the device as it goes; it must outlive the reader. A read the
    // device refuses raises Exception.
    explicit CsvReader(QIODevice& device);

    // At most recordBytes bytes to a record (its line end included) and
    // fields fields kept of it (the rest only counted); 0: no limit.
    void SetLimits(qsizetype recordBytes, qsizetype fields);

    // Steps to the next record; false when there is none, or after a record
    // that was too long.
    bool Next();
    // The first fields of the record (all of them unless a limit cut them).
    const std::vector<Field>& Fields() const { return m_fields; }
    // How many fields the record has.
    qsizetype FieldCount() const { return m_fieldCount; }
    // The line of the file on which the record starts, from 1.
    qint64 Line() const { return m_line; }
    // The record's place among the records, from 1 (a header is the first):
    // the row a spreadsheet shows it in. A quoted line break makes it differ
    // from Line().
    qint64 Record() const { return m_record; }
    // Why the record is malformed; empty when it is not.
    const QString& Problem() const { return m_problem; }
    // Whether reading stopped at this record: it runs past the limit.
    bool TooLong() const { return m_stopped; }

private:
    enum class Outcome { Record, End, NeedMore, TooLong };
    // A byte of the text, or one of these where there is none (yet).
    static constexpr int kEnd = -1;
    static constexpr int kMore = -2;
    static constexpr int kLimit = -3;

    Outcome ParseRecord();
    int Peek(qsizetype position, qsizetype recordStart) const;
    Field& NextField();
    bool Refill();
    void SkipByteOrderMark();

    QIODevice* m_device = nullptr;
    QByteArray m_buffer;  // what is read of the device and not yet consumed
    QByteArrayView m_data;
    bool m_atEnd = true;  // nothing more to read beyond m_data
    bool m_started = false;
    bool m_stopped = false;
    qsizetype m_position = 0;
    qint64 m_nextLine = 1;
    qint64 m_line = 0;
    qint64 m_record = 0;
    qsizetype m_recordLimit = 0;
    qsizetype m_fieldLimit = 0;
    std::vector<Field> m_fields;
    Field m_uncounted;  // fields past the limit are read into this
    qsizetype m_fieldCount = 0;
    QString m_problem;
};
