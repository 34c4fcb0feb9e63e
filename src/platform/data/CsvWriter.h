#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QIODevice;
class TextEncoding;

// Writes CSV (RFC 4180) to a device: fields separated by commas, records
// ended by CRLF, a field quoted (its quotes doubled) when it holds a comma, a
// quote or a line end, or starts with U+FEFF. A NULL is an empty field; an empty text is "", so that
// a reader can tell them apart. Text is given as UTF-8 and written as it is,
// or converted field by field to an encoding (TextEncoding): a character
// the encoding lacks raises Exception at the field that holds it, and
// nothing of that field is written. Output is buffered; a write the device
// refuses raises Exception.
class CsvWriter {
public:
    // name: what the device writes to (a file's path), for the message
    // of a refused write; encoding, when given, must outlive the writer.
    explicit CsvWriter(QIODevice& device, QString name = {}, TextEncoding* encoding = nullptr);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // U+FEFF, before anything else.
    void ByteOrderMark();
    void Text(QByteArrayView text);
    void Null();
    void EndRecord();
    // Hands what is buffered to the device.
    void Flush();
    // Why a write to the device failed; systemError: errno right after it.
    static QString WriteError(const QIODevice& device, int systemError);

private:
    void Separate(QByteArray& out);
    void Quote(QByteArrayView text, QByteArray& out);
    void Emit(QByteArrayView utf8);

    QIODevice& m_device;
    QString m_name;
    TextEncoding* m_encoding;
    QByteArray m_buffer;
    QByteArray m_field;  // a field in UTF-8, before its conversion
    bool m_firstField = true;
};
