#include "platform/controls/NavigatorGlyphs.h"

#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <cmath>

namespace {

// The glyphs, drawn on a 16x16 grid; their colours are fitted to the face.
const char* GlyphSvg(TNavigateBtn button)
{
    switch (button) {
    case nbInsert:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M6.5 2h3v4.5H14v3H9.5V14h-3V9.5H2v-3h4.5z" fill="#1f6f2b" stroke="#0b3512" stroke-width="0.6"/></svg>)";
    case nbDelete:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M2 6.5h12v3H2z" fill="#a31515" stroke="#5a0a0a" stroke-width="0.6"/></svg>)";
    case nbEdit:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M10.5 2.2l3.3 3.3-7.6 7.6-4.1 0.8 0.8-4.1z" fill="#e8b730" stroke="#3b2e05" stroke-width="0.8" stroke-linejoin="round"/>
<path d="M9 3.7l3.3 3.3" stroke="#3b2e05" stroke-width="0.8"/>
<path d="M2.1 13.9l0.5-2.6 2.1 2.1z" fill="#3b2e05"/></svg>)";
    case nbPost:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M2 8.5l2.2-2.2 2.6 2.6 5-5.6 2.2 2.2-7.2 7.8z" fill="#1f6f2b" stroke="#0b3512" stroke-width="0.6" stroke-linejoin="round"/></svg>)";
    case nbCancel:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M3.5 1.8L8 6.3l4.5-4.5 1.7 1.7L9.7 8l4.5 4.5-1.7 1.7L8 9.7l-4.5 4.5-1.7-1.7L6.3 8 1.8 3.5z" fill="#a31515" stroke="#5a0a0a" stroke-width="0.6" stroke-linejoin="round"/></svg>)";
    }
    return "";
}

double Luminance(QColor colour)
{
    auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The glyph's SVG with every colour passed through fit.
template <class Fit>
QByteArray Coloured(TNavigateBtn button, Fit fit)
{
    QString svg = QString::fromLatin1(GlyphSvg(button));
    static const QRegularExpression colour(QStringLiteral("#[0-9a-f]{6}"));
    QString result;
    qsizetype last = 0;
    for (auto match = colour.globalMatch(svg); match.hasNext();) {
        const auto found = match.next();
        result += QStringView(svg).mid(last, found.capturedStart() - last);
        result += fit(QColor(found.captured())).name();
        last = found.capturedEnd();
    }
    result += QStringView(svg).mid(last);
    return result.toLatin1();
}

QPixmap Render(const QByteArray& svg, int size)
{
    QSvgRenderer renderer(svg);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

} // namespace

double NavigatorGlyphs::Contrast(QColor a, QColor b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor NavigatorGlyphs::Readable(QColor colour, QColor face, double target)
{
    if (Contrast(colour, face) >= target)
        return colour;
    const double faceLuminance = Luminance(face);
    // Toward black or toward white, whichever leaves the face further behind.
    const bool darker = (faceLuminance + 0.05) / 0.05 > 1.05 / (faceLuminance + 0.05);
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 0;
    colour.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
    QColor shade = colour;
    for (int step = 1; step <= 100; ++step) {
        const float l = darker ? lightness * (1.0f - step / 100.0f) : lightness + (1.0f - lightness) * step / 100.0f;
        shade = QColor::fromHslF(hue, saturation, l, alpha).toRgb();
        if (Contrast(shade, face) >= target)
            break;
    }
    return shade;
}

QIcon NavigatorGlyphs::Icon(TNavigateBtn button, QColor face)
{
    // A margin over the least contrast: anti-aliased edges blend with the face.
    const double target = kLeastContrast * 1.5;
    const QByteArray enabled = Coloured(button, [&](QColor c) { return Readable(c, face, target); });
    // Grey of the glyph's own lightness, then made readable.
    const QByteArray disabled = Coloured(button, [&](QColor c) {
        const int grey = qGray(c.rgb());
        return Readable(QColor(grey, grey, grey), face, target);
    });
    QIcon icon;
    for (int size : { 12, 16, 24, 32 }) {
        icon.addPixmap(Render(enabled, size), QIcon::Normal);
        icon.addPixmap(Render(disabled, size), QIcon::Disabled);
    }
    return icon;
}
