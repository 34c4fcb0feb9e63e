#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// UTF-8 into UTF-16 in one pass that checks it as it goes: the number
// of units written, or -1 for what is not UTF-8 (a byte out of place, a
// sequence cut short, an overlong form, a surrogate, beyond U+10FFFF) and
// for a text that starts with a byte order mark, which QString::fromUtf8
// would drop: the caller reads those with Utf8ToString. out has room for
// size units.
inline qsizetype DecodeUtf8(const unsigned char* in, qsizetype size, char16_t* out)
{
    if (size >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF)
        return -1;
    char16_t* const start = out;
    auto follows = [in](qsizetype at) { return (in[at] & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < size;) {
        const unsigned lead = in[i];
        if (lead < 0x80) {
            *out++ = char16_t(lead);
            i += 1;
        } else if (lead < 0xC2) {
            return -1;
        } else if (lead < 0xE0) {
            if (i + 1 >= size || !follows(i + 1))
                return -1;
            *out++ = char16_t(((lead & 0x1F) << 6) | (in[i + 1] & 0x3F));
            i += 2;
        } else if (lead < 0xF0) {
            if (i + 2 >= size || !follows(i + 1) || !follows(i + 2))
                return -1;
            const unsigned code = ((lead & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))
                return -1;
            *out++ = char16_t(code);
            i += 3;
        } else if (lead < 0xF5) {
            if (i + 3 >= size || !follows(i + 1) || !follows(i + 2) || !follows(i + 3))
                return -1;
            const unsigned code = ((lead & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6)
                | (in[i + 3] & 0x3F);
            if (code < 0x10000 || code > 0x10FFFF)
                return -1;
            *out++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
            i += 4;
        } else {
            return -1;
        }
    }
    return out - start;
}

// UTF-8 into a QString as it is: QString::fromUtf8 drops a leading U+FEFF
// (taking it for a byte order mark), which in a stored value or a field of a
// file is a character like any other.
inline QString Utf8ToString(QByteArrayView utf8)
{
    qsizetype marks = 0;
    while (utf8.sliced(marks * 3).startsWith("\xEF\xBB\xBF"))
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(utf8);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(utf8.sliced(marks * 3));
}
