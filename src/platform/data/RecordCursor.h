#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QVariant>
#include <optional>

// A forward-only result of a query, positioned on one row at a time. Values
// are read on demand so that walking a large table reads only the columns
// asked for.
class RecordCursor {
public:
    virtual ~RecordCursor() = default;
    // Steps to the next row; false when there is none. Raises EDatabaseError.
    virtual bool Next() = 0;
    // A column of the current row; NULL is an invalid QVariant.
    virtual QVariant Value(int column) const = 0;
    // Value() into a variant that held the column's previous value, whose
    // storage a driver may reuse.
    virtual void ReadInto(int column, QVariant& target) const { target = Value(column); }
    // A column of the current row as the database writes it as text (UTF-8;
    // a number in decimal), without converting it to a value; nullopt for
    // NULL. Valid until the cursor steps. For copying a table out.
    virtual std::optional<QByteArrayView> Text(int column) const = 0;

    // UTF-8 into UTF-16 in one pass that checks it as it goes: the number
    // of units written, or -1 for what is not UTF-8 (a byte out of place, a
    // sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
    // out has room for size units.
    static qsizetype DecodeUtf8(const unsigned char* in, int size, char16_t* out)
    {
        char16_t* const start = out;
        auto follows = [in](int at) { return (in[at] & 0xC0) == 0x80; };
        for (int i = 0; i < size;) {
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

protected:
    // A walk reads the same text columns row after row: when target holds a
    // string no longer shared, the text (valid UTF-8) is decoded into that
    // string's buffer instead of allocating a string per field per row.
    // Returns whether it was; the caller decodes the text otherwise (and
    // decides what invalid UTF-8 becomes).
    static bool DecodeTextInto(QVariant& target, const unsigned char* bytes, int size)
    {
        if (target.typeId() != QMetaType::QString)
            return false;
        auto* text = static_cast<QString*>(target.data());
        // UTF-8 never takes fewer bytes than UTF-16 takes units.
        if (!text->isDetached() || text->capacity() < size)
            return false;
        int ascii = 0;
        while (ascii < size && bytes[ascii] < 0x80)
            ++ascii;
        if (ascii == size) {
            text->resize(size);
            QChar* out = text->data();
            for (int i = 0; i < size; ++i)
                out[i] = QLatin1Char(char(bytes[i]));
            return true;
        }
        if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            // A leading byte order mark: decoded as QString::fromUtf8
            // decodes it.
            const QByteArrayView utf8(bytes, size);
            if (!utf8.isValidUtf8())
                return false;
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
            text->resize(size);
            const QChar* end = decoder.appendToBuffer(text->data(), utf8);
            text->resize(end - text->constData());
            return true;
        }
        text->resize(size);
        const qsizetype units = DecodeUtf8(bytes, size, reinterpret_cast<char16_t*>(text->data()));
        if (units < 0)
            return false;
        text->resize(units);
        return true;
    }

};
