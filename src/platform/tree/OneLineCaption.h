#pragma once

#include <QString>

// A caption as a tree row shows it, on one line: every line break (CR, LF,
// CR LF, and Unicode's line and paragraph separators) becomes a visible mark
// "⏎", a tab a space, and any other control character its Unicode picture
// (U+2400 + code), so the row, its tooltip and the screen reader's name
// never break or hide a character. The stored caption is unchanged; a
// caption without such characters is returned as it is.
QString OneLineCaption(const QString& caption);
