#include "platform/data/sqlite/FindShortCounts.h"

namespace {

constexpr char16_t kLatin = 256;

// One unit: [unit]; two: [kLatin + first * kLatin + second].
qsizetype LatinSlot(char16_t first, char16_t second, bool pair)
{
    return pair ? kLatin + qsizetype(first) * kLatin + second : first;
}

QString Text(char16_t first, char16_t second, bool pair)
{
    const QChar units[2]{QChar(first), QChar(second)};
    return QString(units, pair ? 2 : 1);
}

quint64 Key(char16_t first, char16_t second, bool pair)
{
    return pair ? (quint64(1) << 32) | (quint64(first) << 16) | second : quint64(first);
}

} // namespace

FindShortCounts::FindShortCounts()
    : m_latin(kLatin + kLatin * kLatin)
{
}

void FindShortCounts::Count(Entry& entry, int sign) const
{
    if (entry.record == m_records)
        return;
    entry.record = m_records;
    entry.change += sign;
}

void FindShortCounts::Add(const QStringList& folded, int sign)
{
    ++m_records;
    for (const QString& caption : folded) {
        const char16_t* units = reinterpret_cast<const char16_t*>(caption.utf16());
        const qsizetype size = caption.size();
        for (qsizetype at = 0; at < size; ++at) {
            const char16_t first = units[at];
            for (int length = 1; length <= 2 && at + length <= size; ++length) {
                const bool pair = length == 2;
                const char16_t second = pair ? units[at + 1] : 0;
                if (first < kLatin && second < kLatin)
                    Count(m_latin[LatinSlot(first, second, pair)], sign);
                else
                    Count(m_other[Key(first, second, pair)], sign);
            }
        }
    }
}

std::vector<std::pair<QString, qint64>> FindShortCounts::Changes() const
{
    std::vector<std::pair<QString, qint64>> changes;
    for (qsizetype slot = 0; slot < qsizetype(m_latin.size()); ++slot) {
        if (m_latin[slot].change == 0)
            continue;
        const QString text = slot < kLatin ? Text(char16_t(slot), 0, false)
                                           : Text(char16_t((slot - kLatin) / kLatin), char16_t((slot - kLatin) % kLatin), true);
        changes.emplace_back(text, m_latin[slot].change);
    }
    for (const auto& [key, entry] : m_other) {
        if (entry.change == 0)
            continue;
        const QString text = key >> 32 ? Text(char16_t(key >> 16), char16_t(key), true) : Text(char16_t(key), 0, false);
        changes.emplace_back(text, entry.change);
    }
    return changes;
}
