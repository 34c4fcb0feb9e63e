#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringView>
#include <vector>

// Text compared as a person reads it: without regard to case or accents, so
// that "zurich" is found in "Zürich" (precomposed or with a combining mark)
// and "oy" in "LAMBDA OY". Each UTF-16 unit folds to one unit through a
// table made once (its decomposition's base character, case-folded); marks
// fold to nothing. Captions are folded as they are read, so nothing is kept
// per caption.
class TextFolding {
public:
    // text folded: what Contains looks for.
    static QString Fold(QStringView text);
    // Whether folded (from Fold) occurs in text once text is folded. An empty
    // folded occurs everywhere. A Latin-1 text is read a byte a character.
    static bool Contains(QAnyStringView text, QStringView folded);

    // Every unit of the Basic Multilingual Plane that folds to another one
    // (or to nothing: 0), in unit order, without the surrogates: the same
    // folding written out, for a database that folds its own texts.
    struct Change {
        char16_t unit;
        char16_t folded;
    };
    static std::vector<Change> Changes();

private:
    template <class Unit>
    static bool ContainsIn(const Unit* units, qsizetype length, QStringView folded);
    static const char16_t* Table();
};
