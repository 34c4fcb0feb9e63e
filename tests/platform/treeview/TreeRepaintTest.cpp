#include "app/TreeFunc.h"
#include "platform/controls/TImageList.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Collects what the viewport is asked to paint.
class PaintWatch : public QObject {
public:
    // Nothing has to uninstall the filter: Qt drops it when this object is destroyed, so a watch
    // covers just the scope it is declared in.
    explicit PaintWatch(QWidget* viewport) { viewport->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Regions are added up in viewport coordinates, because one change may reach the viewport
        // as several paint events.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // False lets the event go on to the viewport; returning true would swallow the paint
        // itself.
        return false;
    }
};

// The window's tree after changes: the view repaints only the rows whose
// look changed, so what is on screen (the window's backing store) must be
// what painting the whole view afresh shows.
class TreeRepaintTest : public ::testing::Test {
public:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        for (const QColor color : {Qt::cyan, Qt::red, Qt::darkGreen}) {
            QPixmap pixmap(16, 16);
            pixmap.fill(color);
            images.Add(QIcon(pixmap));
        }
        QString cities;
        for (int city = 0; city < 3; ++city) {
            QStringList companies;
            // Two-digit numbers keep text order and number order the same, so a step can tell from
            // a caption which row it will sort into.
            for (int company = 10; company < 40; ++company)
                companies << QStringLiteral("Company %1%2").arg(QChar(u'A' + city)).arg(company);
            // City 0 yields "City 0{Company A10,...,Company A39}"; later cities get a leading
            // comma, as in ",City 1{Company B10,...}".
            cities += QStringLiteral("%1City %2{%3}").arg(city ? "," : "").arg(city).arg(companies.join(u','));
        }
        BuildTree(*view.Items(), QStringLiteral("Austria{Graz{Alpine}},France{%1},Spain{Madrid{Delta,Sol}}").arg(cities));
        view.Items()->AlphaSort(true);  // as the window's tree: every level sorted
        int custNo = 0;
        for (TTreeNode* node = view.Items()->GetFirstNode(); node; node = node->GetNext()) {
            node->SetStateIndex(node->Level() + 1);
            // Only leaves carry data. The tree has 1 + 90 + 2 of them, so the numbers run from 1
            // to 93, below the 98 to 101 used by the repaint steps.
            if (!node->HasChildren())
                node->SetData(++custNo);
        }
        view.SetStateImages(&images);
        view.SetIndent(19);
        view.SetHideSelection(false);
        view.expandAll();
        view.resize(220, 260);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        Settle();
    }

    void Settle()
    {
        // Handling one event can post another, for instance a layout that asks for a paint, so a
        // single pass might stop too early.
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    TTreeNode* Leaf(const QString& country, const QString& city, const QString& company)
    {
        return NodeOfPath(*view.Items(), {country, city, company});
    }

    // What a post does to the tree: the old path out, the new one in sorted,
    // its leaf selected, inside one update.
    void Repost(const TStringList& from, const TStringList& to)
    {
        // The scope lasts until the function returns, so the selection too is set before the
        // update ends.
        TTreeNodes::UpdateScope update(*view.Items());
        RemoveTreePath(*view.Items(), from, 0);
        view.SetSelected(AddTreePath(*view.Items(), to, QVariant(99), true));
    }

    // Reads the window's existing pixels without asking the view to paint, then cuts out the
    // viewport, leaving frame and scroll bars aside. The cut uses widget coordinates as image
    // pixels, which agree at a device pixel ratio of 1.
    QImage OnScreen()
    {
        const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
        const QRect area(origin, view.viewport()->size());
        return view.screen()->grabWindow(view.winId()).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
    }

    // Grabbing makes the viewport paint all of itself into a pixmap. That sends it a paint event,
    // so calling this while a PaintWatch is installed would add the whole viewport to the watched
    // region.
    QImage PaintedAfresh() { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The scroll bar counts rows, not pixels: row 42 with the bar at 34 starts 8 row heights below
    // the viewport's top. A row scrolled off above gives a negative result.
    int RowTop(TTreeNode* node) const { return (view.RowOfNode(node) - view.verticalScrollBar()->value()) * view.RowHeight(); }

    // Declared before the view, which is given its address, so that it is destroyed after the
    // view.
    TImageList images;
    TTreeView view;
};

struct RepaintStep {
    const char* name;
    std::function<void(TreeRepaintTest&)> apply;
};

TEST_F(TreeRepaintTest, shouldShowWhatAWholePaintShowsAfterEveryChange)
{
    // Order matters, as later steps name captions made earlier: Company A15 becomes A15 x, then
    // A20 x, then A12 x, and is finally deleted.
    const RepaintStep steps[] = {
        {"select a company in the middle", [](TreeRepaintTest& t) { t.view.SetSelected(t.Leaf("France", "City 0", "Company A15")); }},
        {"repost it in place with a new name",
         [](TreeRepaintTest& t) { t.Repost({"France", "City 0", "Company A15"}, {"France", "City 0", "Company A15 x"}); }},
        {"another user renames a company, which stays in its row",
         [](TreeRepaintTest& t) {
             TTreeNodes::UpdateScope update(*t.view.Items());
             // A13z sorts after A13 and before A15 x, exactly where A14 was, so no other row
             // moves.
             RemoveTreePath(*t.view.Items(), {"France", "City 0", "Company A14"}, 0);
             AddTreePath(*t.view.Items(), {"France", "City 0", "Company A13z"}, QVariant(98), true);
         }},
        {"repost it five rows further down",
         [](TreeRepaintTest& t) { t.Repost({"France", "City 0", "Company A15 x"}, {"France", "City 0", "Company A20 x"}); }},
        {"repost it back up", [](TreeRepaintTest& t) { t.Repost({"France", "City 0", "Company A20 x"}, {"France", "City 0", "Company A12 x"}); }},
        {"move the only company of the first country to a new one at the end",
         [](TreeRepaintTest& t) { t.Repost({"Austria", "Graz", "Alpine"}, {"Zambia", "Lusaka", "Alpine"}); }},
        {"delete the last company of a city (its sibling above gets the last line)",
         [](TreeRepaintTest& t) { RemoveTreePath(*t.view.Items(), {"France", "City 0", "Company A39"}, 0); }},
        {"scroll down a few rows", [](TreeRepaintTest& t) { t.view.verticalScrollBar()->setValue(12); }},
        {"delete the selected company", [](TreeRepaintTest& t) { RemoveTreePath(*t.view.Items(), {"France", "City 0", "Company A12 x"}, 0); }},
        {"collapse a city above the rows in view",
         [](TreeRepaintTest& t) { t.view.collapse(t.view.Items()->IndexOf(NodeOfPath(*t.view.Items(), {"France", "City 0"}))); }},
        {"expand it again",
         [](TreeRepaintTest& t) { t.view.expand(t.view.Items()->IndexOf(NodeOfPath(*t.view.Items(), {"France", "City 0"}))); }},
        {"a caption wider than every row", [](TreeRepaintTest& t) {
             t.Leaf("France", "City 0", "Company A16")->SetText(QStringLiteral("Company A16 with a name far wider than the view"));
         }},
        {"scroll to the right and back down", [](TreeRepaintTest& t) {
             // The wide caption of the preceding step gives the horizontal bar its range; a scroll
             // bar clamps values beyond its maximum.
             t.view.horizontalScrollBar()->setValue(40);
             t.view.verticalScrollBar()->setValue(20);
         }},
        {"add a company to the last city in view",
         [](TreeRepaintTest& t) { AddTreePath(*t.view.Items(), {"France", "City 0", "Company A17 b"}, QVariant(100), true); }},
        {"changes with the event loop running inside one update", [](TreeRepaintTest& t) {
             TTreeNodes::UpdateScope update(*t.view.Items());
             RemoveTreePath(*t.view.Items(), {"France", "City 0", "Company A18"}, 0);
             t.view.SetSelected(t.Leaf("France", "City 0", "Company A19"));
             t.Settle();  // as an error box would: nothing is painted yet
             AddTreePath(*t.view.Items(), {"France", "City 0", "Company A18 b"}, QVariant(101), true);
         }},
        {"make the view taller", [](TreeRepaintTest& t) { t.view.resize(220, 400); }},
        {"clear the tree and build another", [](TreeRepaintTest& t) {
             t.view.Items()->Clear();
             // The new tree has just seven rows, so remnants of the old one below them would show
             // in the comparison.
             BuildTree(*t.view.Items(), "Chile{Santiago{Andes,Pacifico}},Peru{Lima{Inca}}");
             t.view.expandAll();
         }},
    };
    for (const RepaintStep& step : steps) {
        step.apply(*this);
        Settle();
        EXPECT_EQ(OnScreen(), PaintedAfresh()) << step.name;
    }
}

TEST_F(TreeRepaintTest, shouldRepaintOnlyTheRowsAPostMoves)
{
    view.resize(220, 420);
    // The rows are already as wide as the new captions need.
    Leaf("Austria", "Graz", "Alpine")->SetText(QStringLiteral("Alpine, wider than any company"));
    Settle();
    TTreeNode* leaf = Leaf("France", "City 1", "Company B20");
    view.SetSelected(leaf);
    // Puts the leaf eight rows below the top, leaving rows on both sides where an excessive
    // repaint would be noticed.
    view.verticalScrollBar()->setValue(view.RowOfNode(leaf) - 8);
    Settle();
    const int height = view.RowHeight();
    const int top = RowTop(leaf);
    ASSERT_GT(top, 2 * height);
    ASSERT_LT(top + 8 * height, view.viewport()->height());

    struct Case {
        const char* name;
        TStringList from, to;
        int rowsFromTop;  // the rows that must be repainted, from the leaf's row down
    };
    // Moving B20 x behind B25 shifts B21 to B25 up by one and puts the leaf in the sixth row,
    // hence 6. The second case needs the caption left by the first.
    const Case cases[] = {
        {"renamed in place", {"France", "City 1", "Company B20"}, {"France", "City 1", "Company B20 x"}, 1},
        {"moved five rows down", {"France", "City 1", "Company B20 x"}, {"France", "City 1", "Company B25 x"}, 6},
    };
    for (const Case& c : cases) {
        PaintWatch watch(view.viewport());
        Repost(c.from, c.to);
        Settle();
        const QRect painted = watch.painted.boundingRect();
        EXPECT_LE(painted.top(), top) << c.name;
        // QRect::bottom() is the last row of pixels inside: with top 128, height 16 and 6 rows it
        // is 128 + 96 - 1 = 223. Together the four checks demand exact edges.
        EXPECT_GE(painted.bottom(), top + c.rowsFromTop * height - 1) << c.name;
        EXPECT_LE(painted.bottom(), top + c.rowsFromTop * height - 1) << c.name << ": rows below the change repainted";
        EXPECT_GE(painted.top(), top) << c.name << ": rows above the change repainted";
    }
}

// While the tree is being updated nothing of it is painted, however often the
// event loop runs; OnChange is not held back. Once the update ends the rows
// show the new tree.
TEST_F(TreeRepaintTest, shouldPaintNothingDuringAnUpdateAndTheChangesAfterIt)
{
    const QImage before = OnScreen();
    {
        TTreeNodes::UpdateScope outer(*view.Items());
        TTreeNodes::UpdateScope inner(*view.Items());
        // Belgium sorts right after Austria's three rows, so the change falls near the top of the
        // tree, where it is visible once painted.
        AddTreePath(*view.Items(), {"Belgium", "Gent", "Brug"}, QVariant(7), true);
        view.SetSelected(Leaf("Austria", "Graz", "Alpine"));
        EXPECT_EQ(view.Selected(), Leaf("Austria", "Graz", "Alpine"));
        // Even an explicit request for a paint must leave the screen alone while the scopes are
        // open.
        view.update();
        view.viewport()->update();
        Settle();
        EXPECT_EQ(OnScreen(), before);
    }
    Settle();
    // Without this check, a view that never painted the change at all would be harder to tell from
    // one that did.
    EXPECT_NE(OnScreen(), before);
    EXPECT_EQ(OnScreen(), PaintedAfresh());
}

} // namespace
