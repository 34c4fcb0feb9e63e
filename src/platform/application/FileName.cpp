#include "platform/application/FileName.h"

#include "platform/application/Utf8.h"

namespace {

constexpr char16_t kFirstByte = 0xDC80;  // carries the byte 0x80
constexpr char16_t kLastByte = 0xDCFF;

// The length of the UTF-8 sequence at bytes[at], or 0 when none starts there.
qsizetype SequenceAt(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return length;
}

} // namespace

QString FileName::FromBytes(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    qsizetype run = 0;  // start of the valid UTF-8 not yet decoded
    qsizetype i = 0;
    auto flush = [&](qsizetype end) { name += Utf8ToString(bytes.sliced(run, end - run)); };
    while (i < bytes.size()) {
        const qsizetype length = SequenceAt(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        flush(i);
        name += QChar(char16_t(kFirstByte + (static_cast<unsigned char>(bytes[i]) - 0x80)));
        run = ++i;
    }
    flush(i);
    return name;
}

QByteArray FileName::ToBytes(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const int byte = EscapedByte(name, i);
        if (byte < 0)
            continue;
        bytes += name.sliced(run, i - run).toUtf8();
        bytes += char(byte);
        run = i + 1;
    }
    bytes += name.sliced(run).toUtf8();
    return bytes;
}

int FileName::EscapedByte(const QString& text, qsizetype at)
{
    const char16_t c = text[at].unicode();
    if (c < kFirstByte || c > kLastByte)
        return -1;
    // The low half of a pair is a character's.
    if (at > 0 && text[at - 1].isHighSurrogate())
        return -1;
    return c - kFirstByte + 0x80;
}
