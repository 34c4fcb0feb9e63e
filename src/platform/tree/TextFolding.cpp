#include "platform/tree/TextFolding.h"

#include <QVarLengthArray>
#include <algorithm>
#include <memory>
#include <string_view>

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

bool TextFolding::Contains(QStringView text, QStringView folded)
{
    if (folded.isEmpty())
        return true;
    if (text.size() < folded.size())
        return false;
    const char16_t* table = Table();
    QVarLengthArray<char16_t, 128> buffer(text.size());
    qsizetype length = 0;
    for (const QChar character : text) {
        const char16_t unit = table[character.unicode()];
        buffer[length] = unit;
        length += unit != 0;
    }
    const std::u16string_view haystack(buffer.data(), size_t(length));
    const std::u16string_view needle(reinterpret_cast<const char16_t*>(folded.data()), size_t(folded.size()));
    return haystack.find(needle) != std::u16string_view::npos;
}

void TextFolding::AppendFoldedUtf8(QStringView text, std::string& out)
{
    const char16_t* table = Table();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = table[text[i].unicode()];
        if (unit == 0)
            continue;
        if (unit < 0x80) {
            out.push_back(unit == u'\0' ? ' ' : char(unit));
            continue;
        }
        char32_t code = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(unit, text[++i].unicode());
        if (code < 0x800) {
            out.push_back(char(0xc0 | (code >> 6)));
        } else if (code < 0x10000) {
            out.push_back(char(0xe0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3f)));
        } else {
            out.push_back(char(0xf0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3f)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3f)));
        }
        out.push_back(char(0x80 | (code & 0x3f)));
    }
}
