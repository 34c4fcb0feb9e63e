#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// A text value as the database stores it, when its bytes are not valid
// UTF-8. It reads as text with replacement characters (QVariant converts it
// to QString), yet a driver binds it back as the very bytes stored, so the
// record it belongs to can still be found, checked, edited and deleted.
struct StoredText {
    QByteArray bytes;

    QString ToString() const { return QString::fromUtf8(bytes); }
    friend bool operator==(const StoredText& a, const StoredText& b) { return a.bytes == b.bytes; }

    // The value of bytes read from a text column: a QString when they are
    // valid UTF-8, else a StoredText.
    static QVariant FromBytes(const char* data, qsizetype size);
};

Q_DECLARE_METATYPE(StoredText)
