#pragma once

#include "platform/controls/TNavigateBtn.h"

#include <QColor>
#include <QIcon>

// The navigator's glyphs, drawn for the face of the buttons they go on: a
// colour that would not stand out from the face (under 3:1, WCAG's least
// contrast for a graphical object) is made lighter or darker until it does,
// so that a dark palette gets light glyphs. The disabled glyph is the shape
// in grey, readable as well but without the colour that marks a usable button.
class NavigatorGlyphs {
public:
    static QIcon Icon(TNavigateBtn button, QColor face);

    // WCAG's contrast ratio of two colours, from 1 to 21.
    static double Contrast(QColor a, QColor b);
    // colour, or the nearest shade of it (the same hue, lighter or darker:
    // whichever can go further from face) with at least the target contrast.
    static QColor Readable(QColor colour, QColor face, double target);

    static constexpr double kLeastContrast = 3.0;
};
