#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include "platform/application/Utf8.h"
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
    // A column of the current row stored as text, as its bytes (UTF-8, or
    // what an SQLite file holds that is not); nullopt for NULL and for
    // values of other types. Valid until the cursor steps.
    virtual std::optional<QByteArrayView> StoredText(int /*column*/) const { return std::nullopt; }

protected:
    // A walk reads the same text columns row after row: when target holds a
    // string no longer shared, the text (UTF-8, see DecodeUtf8) is decoded
    // into that string's buffer instead of allocating a string per field per
    // row. Returns whether it was; the caller decodes the text otherwise (and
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
        text->resize(size);
        const qsizetype units = DecodeUtf8(bytes, size, reinterpret_cast<char16_t*>(text->data()));
        if (units < 0)
            return false;
        text->resize(units);
        return true;
    }
};
