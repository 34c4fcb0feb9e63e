#include "platform/application/TextFolding.h"

#include <algorithm>
#include <memory>
#include <type_traits>

// 0 in the table: the unit folds to nothing (a combining mark).
const char16_t* TextFolding::Table()
{
    static const std::unique_ptr<char16_t[]> table = [] {
        auto folded = std::make_unique<char16_t[]>(0x10000);
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            const QChar character{char16_t(unit)};
            if (unit < 0x80) {
                folded[unit] = char16_t(unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit);
                continue;
            }
            if (character.isSurrogate()) {
                folded[unit] = char16_t(unit);
                continue;
            }
            if (character.category() == QChar::Mark_NonSpacing || character.category() == QChar::Mark_Enclosing) {
                folded[unit] = 0;
                continue;
            }
            // A letter with accents is its base letter; a decomposition into
            // several letters (a ligature, a Hangul syllable) would make
            // different words match, and stays whole.
            const QString decomposed = QString(character).normalized(QString::NormalizationForm_D);
            QChar base = character;
            if (decomposed.size() > 1 && !decomposed.front().isSurrogate()
                && std::all_of(decomposed.begin() + 1, decomposed.end(), [](QChar next) {
                       return next.category() == QChar::Mark_NonSpacing;
                   }))
                base = decomposed.front();
            folded[unit] = base.toCaseFolded().unicode();
        }
        return folded;
    }();
    return table.get();
}

QString TextFolding::Fold(QStringView text)
{
    const char16_t* table = Table();
    QString folded;
    folded.reserve(text.size());
    for (const QChar character : text) {
        if (const char16_t unit = table[character.unicode()])
            folded.append(QChar(unit));
    }
    return folded;
}

bool TextFolding::Contains(QAnyStringView text, QStringView folded)
{
    if (folded.isEmpty())
        return true;
    // Folding never lengthens a text: a unit folds to one unit or none.
    if (text.size() < folded.size())
        return false;
    return text.visit([folded](auto view) {
        using View = std::decay_t<decltype(view)>;
        if constexpr (std::is_same_v<View, QStringView>) {
            return ContainsIn(view.utf16(), view.size(), folded);
        } else if constexpr (std::is_same_v<View, QLatin1StringView>) {
            return ContainsIn(reinterpret_cast<const uchar*>(view.data()), view.size(), folded);
        } else {
            const QString decoded = QAnyStringView(view).toString();
            return ContainsIn(decoded.utf16(), decoded.size(), folded);
        }
    });
}

template <class Unit>
bool TextFolding::ContainsIn(const Unit* units, qsizetype length, QStringView folded)
{
    const qsizetype wanted = folded.size();
    // Folded as it is read, without a copy: a search runs over a million
    // captions, and most of them hold the first folded unit nowhere.
    const char16_t* table = Table();
    const char16_t* needle = folded.utf16();
    const char16_t first = needle[0];
    for (qsizetype start = 0; start + wanted <= length; ++start) {
        if (table[units[start]] != first)
            continue;
        qsizetype matched = 1;
        for (qsizetype at = start + 1; matched < wanted && at < length; ++at) {
            const char16_t unit = table[units[at]];
            if (unit == 0)
                continue;  // a mark between letters
            if (unit != needle[matched])
                break;
            ++matched;
        }
        if (matched == wanted)
            return true;
    }
    return false;
}

std::vector<TextFolding::Change> TextFolding::Changes()
{
    const char16_t* table = Table();
    std::vector<Change> changes;
    for (char32_t unit = 1; unit < 0x10000; ++unit) {
        if (table[unit] != unit && !QChar::isSurrogate(unit))
            changes.push_back({char16_t(unit), table[unit]});
    }
    return changes;
}
