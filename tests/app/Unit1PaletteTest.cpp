#include "platform/controls/NavigatorGlyphs.h"
#include "support/FormTestBase.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

// The window on a light and on a dark palette: the navigator's glyphs,
// enabled and disabled, stand out from their buttons by at least 3:1, and
// the tree's state images bring no white squares of their own.

namespace {

QPalette DarkPalette()
{
    QPalette dark;
    const QColor face(53, 53, 53);
    dark.setColor(QPalette::Window, face);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(42, 42, 42));
    dark.setColor(QPalette::AlternateBase, face);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, face);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::ToolTipBase, face);
    dark.setColor(QPalette::ToolTipText, Qt::white);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
    return dark;
}

struct Ink {
    int pixels = 0;
    // What the glyph's body reaches: a quarter of its pixels at least (the
    // rest are mostly its anti-aliased edges, blending into the face).
    double bodyContrast = 0;
};

// The glyph on a button as painted: its pixels are those in its icon's
// square that differ from the face, the face being what the button shows
// beside the square on the same line (styles shade a face from top to
// bottom).
Ink GlyphInk(QToolButton* button)
{
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QSize icon = button->iconSize();
    const QRect square(QPoint((image.width() - icon.width()) / 2, (image.height() - icon.height()) / 2), icon);
    std::vector<double> contrasts;
    for (int y = square.top(); y <= square.bottom(); ++y) {
        const QColor face(image.pixel(square.left() - 2, y));
        for (int x = square.left(); x <= square.right(); ++x) {
            const double contrast = NavigatorGlyphs::Contrast(QColor(image.pixel(x, y)), face);
            if (contrast > 1.2)
                contrasts.push_back(contrast);
        }
    }
    Ink ink;
    ink.pixels = int(contrasts.size());
    if (!contrasts.empty()) {
        std::sort(contrasts.begin(), contrasts.end(), std::greater<>());
        ink.bodyContrast = contrasts[contrasts.size() / 4];
    }
    return ink;
}

class Unit1PaletteTest : public ::testing::Test, protected FormTestBase {
protected:
    void SetUp() override
    {
        m_style = QApplication::style()->name();
        m_palette = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    void TearDown() override
    {
        CloseForm();
        QApplication::setStyle(QStyleFactory::create(m_style));
        QApplication::setPalette(m_palette);
    }

    void ExpectReadableGlyphs(const char* palette)
    {
        QApplication::processEvents();
        // Browsing: Insert, Delete and Edit usable, Post and Cancel not.
        for (TNavigateBtn kind : {nbInsert, nbDelete, nbEdit, nbPost, nbCancel}) {
            QToolButton* button = form->DBNavigator1->Button(kind);
            const Ink ink = GlyphInk(button);
            EXPECT_EQ(button->isEnabled(), kind != nbPost && kind != nbCancel) << palette << " " << kind;
            EXPECT_GT(ink.pixels, 12) << palette << ": no glyph on " << TDBNavigator::Hint(kind).toStdString();
            EXPECT_GE(ink.bodyContrast, NavigatorGlyphs::kLeastContrast)
                << palette << ": " << TDBNavigator::Hint(kind).toStdString() << (button->isEnabled() ? "" : " (disabled)");
        }
    }

    QString m_style;
    QPalette m_palette;
};

TEST_F(Unit1PaletteTest, shouldDrawGlyphsThatStandOutOnLightAndDarkPalettes)
{
    QApplication::setPalette(QApplication::style()->standardPalette());
    OpenForm({{1, "Alpha", "Paris", "France"}, {2, "Beta", "Lyon", "France"}});
    ShowForm();
    ExpectReadableGlyphs("light");

    // The desktop turns dark while the window is open.
    QApplication::setPalette(DarkPalette());
    ExpectReadableGlyphs("dark");
}

TEST_F(Unit1PaletteTest, shouldShowStateImagesWithoutWhiteSquaresOnADarkPalette)
{
    QApplication::setPalette(DarkPalette());
    OpenForm({{1, "Alpha", "Paris", "France"}});
    ShowForm();
    form->TreeView1->expandAll();
    QApplication::processEvents();
    const QImage tree = form->TreeView1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // Three rows (country, city, company), each with its state image.
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = form->TreeView1->Items()->IndexOf(form->TreeView1->Items()->Item(row));
        const QRect rect = form->TreeView1->visualRect(index).intersected(tree.rect());
        int white = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                white += qGray(tree.pixel(x, y)) > 240 && !form->TreeView1->selectionModel()->isSelected(index) ? 1 : 0;
        // A white square is 16 by 16; a white detail of a picture a few pixels.
        EXPECT_LT(white, 16) << "row " << row;
    }
}

} // namespace
