#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A file name as the system has it, bytes, carried in a QString without
// loss: UTF-8 is read as text, and each byte that is not UTF-8 becomes a lone
// surrogate U+DC80..U+DCFF of its own, turned back into that byte when the
// file is opened. "name\xff.csv" names that file, never "name\uFFFD.csv".
// ShownText shows such a byte as "\xff".
class FileName {
public:
    static QString FromBytes(QByteArrayView bytes);
    static QByteArray ToBytes(const QString& name);
    // The byte text[at] carries, or -1 when it is a character.
    static int EscapedByte(const QString& text, qsizetype at);
};
