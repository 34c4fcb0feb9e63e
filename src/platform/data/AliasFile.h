#pragma once

#include <QList>
#include <QString>

// An alias file read literally, line by line, as a person wrote it:
//   [NAME]        starts the section of the alias NAME (names ignore case)
//   key=value     the value is everything after the first '=', trimmed;
//                 ';', '#', '\', quotes and commas in it are plain characters
//   ; or #        as the first character of a line (after blanks): a comment
// Blank lines are skipped. Anything else is an error naming the file and the
// line, never a guess: a misread value would open some other database.
// Only a regular file is read; a FIFO, a device or a folder is refused before
// anything is read from it.
class AliasFile {
public:
    struct Entry {
        QString key;  // lower case
        QString value;
        int line = 0;
    };
    struct Section {
        QString name;
        int line = 0;
        QList<Entry> entries;

        const Entry* Find(const QString& key) const;
    };

    // Raises EDatabaseError when the file cannot be read or a line is malformed.
    static AliasFile Read(const QString& path);
    // Parses the text of a file; path only names it in errors.
    static AliasFile Parse(const QString& path, const QByteArray& text);

    QString Path() const { return m_path; }
    const QList<Section>& Sections() const { return m_sections; }
    // The section of an alias, nullptr when the file does not name it.
    const Section* Find(const QString& alias) const;

    // "The alias file <path>, line <n>: <problem>"
    QString LineError(int line, const QString& problem) const;

private:
    QString m_path;
    QList<Section> m_sections;
};
