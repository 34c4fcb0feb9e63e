#pragma once

#include <QByteArrayView>
#include <QString>

// Text from a file, a database or a command line made safe to show on a
// terminal or in a message: the characters that control a terminal (C0
// controls but tab, DEL and the C1 controls) are written as escapes
// ("\x1b", "\u009b"), so that a value can neither move the cursor, retitle
// the window nor fake a line of the program's own. A byte that is not UTF-8
// is shown as "\xff", as is a byte a file name carries as such (FileName).
class ShownText {
public:
    // Every control escaped, line ends too: for a value inside a message.
    static QString Escaped(const QString& text);
    // UTF-8 bytes, what is not UTF-8 shown byte by byte.
    static QString Escaped(QByteArrayView utf8);
    // A message of the program's own: its line ends stay, all else is escaped.
    static QString Message(const QString& text);
};
