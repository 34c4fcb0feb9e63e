#include "platform/controls/TImageList.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

namespace {

// The picture over a background of its own (magenta stands out from every
// colour the pictures use): what shows through is where the picture is clear.
QImage Render(const QString& path, QColor background = Qt::magenta, int size = 16)
{
    QSvgRenderer renderer(path);
    EXPECT_TRUE(renderer.isValid()) << path.toStdString();
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

bool Near(QColor a, QColor b)
{
    // Each channel may differ by up to 59. Qt's cyan (0, 255, 255) is thus near (0, 224, 224),
    // while green (0, 192, 0) is not, its blue being 224 away.
    return qAbs(a.red() - b.red()) < 60 && qAbs(a.green() - b.green()) < 60 && qAbs(a.blue() - b.blue()) < 60;
}

// Counts from fromRow up to but not including toRow. The default of 16 matches Render's default
// size; a larger image needs its own toRow.
int Count(const QImage& image, QColor colour, int fromRow = 0, int toRow = 16)
{
    int count = 0;
    for (int y = fromRow; y < toRow; ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += Near(image.pixelColor(x, y), colour) ? 1 : 0;
    }
    return count;
}

} // namespace

// Clear around the figure, so that a row shows its own background (a dark
// palette's, a selection's) there and no white square.
TEST(StateImages, AreCompiledInAsSixteenPixelPicturesOnAClearBackground)
{
    TImageList list;
    for (const char* name : { "state0-appliance", "state1-globe", "state2-region", "state3-person" }) {
        const QString path = QStringLiteral(":/images/%1.svg").arg(QLatin1String(name));
        const QImage image = Render(path, Qt::transparent);
        EXPECT_EQ(QSvgRenderer(path).defaultSize(), QSize(16, 16)) << name;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << name;
        EXPECT_EQ(qAlpha(image.pixel(15, 0)), 0) << name;
        EXPECT_EQ(qAlpha(image.pixel(0, 15)), 0) << name;
        int clear = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                clear += qAlpha(image.pixel(x, y)) == 0 ? 1 : 0;
        EXPECT_GT(clear, 16) << name << ": the background is filled";
        EXPECT_LT(clear, 200) << name << ": hardly a picture";
        list.Add(QIcon(path));
    }
    EXPECT_EQ(list.Count(), 4);
    EXPECT_FALSE(list.Get(3).pixmap(list.Size()).isNull());
    EXPECT_TRUE(QSvgRenderer(QStringLiteral(":/images/customer-tree.svg")).isValid());
}

TEST(StateImages, ShowWhatTheirLevelsStandFor)
{
    const QImage appliance = Render(":/images/state0-appliance.svg");
    EXPECT_GT(Count(appliance, QColor(0, 224, 224)), 40) << "mostly cyan";

    const QImage globe = Render(":/images/state1-globe.svg");
    EXPECT_GT(Count(globe, Qt::black), 30);
    for (QColor patch : { QColor(Qt::red), QColor(0, 192, 0), QColor(0, 224, 224), QColor(Qt::yellow) })
        EXPECT_GT(Count(globe, patch), 4) << patch.name().toStdString();
    EXPECT_TRUE(Near(globe.pixelColor(0, 15), Qt::magenta) && !Near(globe.pixelColor(8, 8), Qt::magenta))
        << "a round globe: clear corners, a filled middle";

    // Black, red and yellow bands from top to bottom.
    const QImage region = Render(":/images/state2-region.svg");
    EXPECT_GT(Count(region, Qt::black, 0, 6), Count(region, Qt::black, 6, 16));
    EXPECT_GT(Count(region, Qt::red, 6, 11), 20);
    EXPECT_GT(Count(region, QColor(255, 204, 0), 11, 16), 10);

    const QImage person = Render(":/images/state3-person.svg");
    EXPECT_GT(Count(person, QColor(20, 28, 56), 5, 16), 25) << "a dark suit below the head";
    EXPECT_TRUE(Near(person.pixelColor(1, 8), Qt::magenta)) << "a figure, not a block";
}
