#pragma once

#include <QString>
#include <QStringList>
#include <unordered_map>
#include <utility>
#include <vector>

// For each text of one or two UTF-16 units, how many records hold it in
// one of their folded captions, as changes to add to the counts a find
// index keeps beside it (SqliteFindIndex): a record adds each such text it
// holds once, however often and in however many captions. The texts a
// well-formed folded text of one or two units can be are exactly these
// substrings (UTF-16 does not match a character inside another).
class FindShortCounts {
public:
    FindShortCounts();

    // A record's folded captions; sign +1 as it is folded into the index,
    // -1 as its entry is taken out.
    void Add(const QStringList& folded, int sign);
    // Every text whose count changed, with the change.
    std::vector<std::pair<QString, qint64>> Changes() const;
    bool IsEmpty() const { return m_records == 0; }

private:
    struct Entry {
        qint64 change = 0;
        quint64 record = 0;  // the last record that counted it
    };
    void Count(Entry& entry, int sign) const;

    // Texts of Latin-1 units in a table, the others by key.
    std::vector<Entry> m_latin;
    std::unordered_map<quint64, Entry> m_other;
    quint64 m_records = 0;
};
