#include "platform/data/DecodingDevice.h"

#include "platform/data/TextEncoding.h"

#include <algorithm>
#include <cstring>

DecodingDevice::DecodingDevice(QIODevice& source, TextEncoding* encoding, qsizetype pieceBytes)
    : m_source(source)
    , m_encoding(encoding)
    , m_pieceBytes(std::max<qsizetype>(1, pieceBytes))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void DecodingDevice::Keep(const char* bytes, qint64 size)
{
    if (m_start.size() < kStartBytes)
        m_start.append(bytes, std::min<qint64>(size, kStartBytes - m_start.size()));
}

qint64 DecodingDevice::ReadSource(char* data, qint64 maxSize)
{
    const qint64 got = m_source.read(data, maxSize);
    if (got < 0) {
        setErrorString(m_source.errorString());
        return -1;
    }
    if (got == 0)
        m_sourceDone = true;
    Keep(data, got);
    return got;
}

qint64 DecodingDevice::readData(char* data, qint64 maxSize)
{
    if (!m_encoding) {
        if (m_sourceDone || maxSize <= 0)
            return 0;
        return ReadSource(data, maxSize);
    }
    // A piece may convert to nothing (half a character, a byte order mark):
    // 0 would say the text ended, so read on until there is something.
    while (m_handed == m_decoded.size() && !m_sourceDone) {
        m_decoded.clear();
        m_handed = 0;
        m_piece.resize(m_pieceBytes);
        const qint64 got = ReadSource(m_piece.data(), m_pieceBytes);
        if (got < 0)
            return -1;
        m_encoding->Decode(QByteArrayView(m_piece.constData(), got), got == 0, m_decoded);
    }
    const qint64 size = std::min<qint64>(maxSize, m_decoded.size() - m_handed);
    std::memcpy(data, m_decoded.constData() + m_handed, size_t(size));
    m_handed += size;
    return size;
}
