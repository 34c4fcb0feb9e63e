#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QIODevice;

// Writes CSV (RFC 4180) to a device: fields separated by commas, records
// ended by CRLF, a field quoted (its quotes doubled) when it holds a comma, a
// quote or a line end, or starts with U+FEFF. A NULL is an empty field; an empty text is "", so that
// a reader can tell them apart. Text is written as the bytes given (UTF-8).
// Output is buffered; a write the device refuses raises Exception.
class CsvWriter {
public:
    // name: what the device writes to (a file's path), for the message
    // of a refused write.
    explicit CsvWriter(QIODevice& device, QString name = {});
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void Text(QByteArrayView text);
    void Null();
    void EndRecord();
    // Hands what is buffered to the device.
    void Flush();
    // Why a write to the device failed; systemError: errno right after it.
    static QString WriteError(const QIODevice& device, int systemError);

private:
    void Separate();

    QIODevice& m_device;
    QString m_name;
    QByteArray m_buffer;
    bool m_firstField = true;
};
