#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

struct UConverter;

// A character encoding by any name ICU's converters know ("windows-1252",
// "iso-8859-15", "shift_jis", "utf-16", "cp1252", ...: case, '-' and '_' do
// not matter), converting to and from UTF-8 as a stream: a piece at a time,
// a character split between two pieces kept for the next, so that nothing
// holds more than a piece.
class TextEncoding {
public:
    // Raises Exception for a name no converter has.
    explicit TextEncoding(const QString& name);
    ~TextEncoding();
    TextEncoding(const TextEncoding&) = delete;
    TextEncoding& operator=(const TextEncoding&) = delete;

    static bool Exists(const QString& name);
    // The name as given.
    const QString& Name() const { return m_name; }

    // Appends the UTF-8 of bytes to out; last: nothing follows. A sequence
    // that is no character of the encoding becomes the byte 0xFF, which no
    // UTF-8 text holds: its field is refused as no text, never changed.
    void Decode(QByteArrayView bytes, bool last, QByteArray& out);
    // Appends UTF-8 text in the encoding to out. Raises Exception naming
    // the first character the encoding has none for (nothing is replaced).
    void Encode(QByteArrayView utf8, QByteArray& out);

    // Whether the encoding starts its text with a byte order mark of its
    // own accord (utf-16, utf-32), and whether it has one to write at all.
    bool WritesByteOrderMark() const;
    bool HasByteOrderMark() const;

    // What bytes that are not UTF-8 most likely are: the name as --encoding
    // takes it ("windows-1252") and as people write it ("Windows-1252");
    // both empty when nothing is likely enough.
    struct Guess {
        QString name;
        QString shown;
    };
    static Guess Likely(QByteArrayView bytes);

private:
    QString m_name;
    UConverter* m_decoder = nullptr;
    UConverter* m_encoder = nullptr;
    char16_t m_highSurrogate = 0;  // the first half of a pair a piece ended in
    std::vector<char16_t> m_units;  // a text being encoded, as UTF-16
};
