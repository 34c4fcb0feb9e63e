#pragma once

#include <QByteArray>
#include <QIODevice>

class TextEncoding;

// The text of a device as UTF-8, read as it comes: converted from an
// encoding (TextEncoding) a piece at a time, so that however long the input,
// no more than a piece of it and its conversion is held here; or, without an
// encoding, passed on as it is. The first bytes read are kept as they came
// (Start), to say what the input looks like when it turns out not to be UTF-8.
class DecodingDevice : public QIODevice {
public:
    static constexpr qsizetype kStartBytes = 64 * 1024;

    // source and encoding must outlive the device; encoding may be null.
    // The device is open for reading once made.
    DecodingDevice(QIODevice& source, TextEncoding* encoding, qsizetype pieceBytes = 64 * 1024);

    bool isSequential() const override { return true; }
    const QByteArray& Start() const { return m_start; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void Keep(const char* bytes, qint64 size);
    qint64 ReadSource(char* data, qint64 maxSize);

    QIODevice& m_source;
    TextEncoding* m_encoding;
    qsizetype m_pieceBytes;
    QByteArray m_start;
    QByteArray m_piece;
    QByteArray m_decoded;  // converted and not yet handed on, from m_handed
    qsizetype m_handed = 0;
    bool m_sourceDone = false;
};
