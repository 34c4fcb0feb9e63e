#include "app/TreeFunc.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Counts how often the tree's scroll bars appear or disappear and how often
// the view lays itself out. A view whose layout feeds back on itself shows
// and hides a scroll bar without end; past a limit the watch breaks the loop
// (the horizontal bar is switched off for good) so the test fails instead of
// hanging.
class LayoutWatch : public QObject {
public:
    static constexpr int kRunaway = 200;

    explicit LayoutWatch(TTreeView& view)
        : m_view(view)
    {
        view.horizontalScrollBar()->installEventFilter(this);
        view.verticalScrollBar()->installEventFilter(this);
    }

    int toggles = 0;
    bool runaway = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            if (++toggles > kRunaway && !runaway) {
                runaway = true;
                m_view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                m_view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            }
        }
        return false;
    }

private:
    TTreeView& m_view;
};

// A tree in the window's size and font, with captions on both sides of its
// width, every node expanded: more rows than the view shows at once.
class TreeLayoutTest : public ::testing::Test {
public:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(10);
        view.setFont(font);
        view.SetIndent(19);
        BuildTree(*view.Items(),
                  "Argentina{Buenos Aires{Aguas Claras Comercio Internacional S.A.}},"
                  "Belgium{Brussels{Brasserie du Parc,Bruxelles Logistique et Transports Reunis}},"
                  "Brazil{Sao Paulo{Paulista Importadora}},"
                  "Canada{Montreal{Maple Leaf Outfitters and General Provisioners Ltd}},"
                  "Chile{Santiago{Andes}},"
                  "France{Lyon{Beta},Paris{Alpha,Compagnie Generale des Eaux Minerales}},"
                  "Germany{Berlin{Spree},Hamburg{Hanseatische Dampfschifffahrtsgesellschaft mbH}},"
                  "Peru{Lima{Inca Textiles}},"
                  "Spain{Madrid{Delta},Sevilla{Naranjas}},"
                  "Uruguay{Montevideo{Rio de la Plata Exportaciones}}");
        for (TTreeNode* node = view.Items()->GetFirstNode(); node; node = node->GetNext()) {
            node->SetStateIndex(node->Level() + 1);
            if (node->HasData() || node->HasChildren())
                view.expand(view.Items()->IndexOf(node));
        }
        view.resize(167, 255);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        Settle();
    }

    // Runs the event loop until the view has nothing left to lay out; the
    // bound is far beyond what a settling layout needs.
    void Settle()
    {
        for (int pass = 0; pass < 50; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    TTreeNode* Find(const TStringList& path)
    {
        TTreeNode* node = nullptr;
        for (const QString& caption : path)
            node = FindChildByText(&view, node, caption);
        return node;
    }

    // What a post does to the tree: the old path out, the new one in
    // sorted, its leaf selected, inside one update.
    void Repost(const TStringList& from, const TStringList& to)
    {
        TTreeNodes::UpdateScope update(*view.Items());
        RemoveTreePath(&view, from, 0);
        TTreeNode* leaf = AddTreePath(&view, to, QVariant(1), true);
        view.SetSelected(leaf);
    }

    TTreeView view;
};

struct LayoutStep {
    const char* name;
    std::function<void(TreeLayoutTest&)> apply;
};

TEST_F(TreeLayoutTest, shouldSettleAfterEveryChangeOfTreeOrSize)
{
    const LayoutStep steps[] = {
        {"repost the only company of a country, unchanged",
         [](TreeLayoutTest& t) { t.Repost({"Peru", "Lima", "Inca Textiles"}, {"Peru", "Lima", "Inca Textiles"}); }},
        {"repost a wide company, unchanged",
         [](TreeLayoutTest& t) {
             t.Repost({"Canada", "Montreal", "Maple Leaf Outfitters and General Provisioners Ltd"},
                      {"Canada", "Montreal", "Maple Leaf Outfitters and General Provisioners Ltd"});
         }},
        {"move a company to a new country",
         [](TreeLayoutTest& t) { t.Repost({"Chile", "Santiago", "Andes"}, {"Zambia", "Lusaka", "Andes"}); }},
        {"delete the widest company",
         [](TreeLayoutTest& t) {
             RemoveTreePath(&t.view, {"Germany", "Hamburg", "Hanseatische Dampfschifffahrtsgesellschaft mbH"}, 0);
         }},
        {"collapse a country", [](TreeLayoutTest& t) { t.view.collapse(t.view.Items()->IndexOf(t.Find({"France"}))); }},
        {"expand it again", [](TreeLayoutTest& t) { t.view.expand(t.view.Items()->IndexOf(t.Find({"France"}))); }},
        {"scroll to the end", [](TreeLayoutTest& t) { t.view.verticalScrollBar()->setValue(t.view.verticalScrollBar()->maximum()); }},
        {"scroll to the top", [](TreeLayoutTest& t) { t.view.verticalScrollBar()->setValue(0); }},
        {"narrow the view", [](TreeLayoutTest& t) { t.view.resize(120, 255); }},
        {"wide and low", [](TreeLayoutTest& t) { t.view.resize(230, 124); }},
        {"repost the only company of a country there",
         [](TreeLayoutTest& t) { t.Repost({"Peru", "Lima", "Inca Textiles"}, {"Peru", "Lima", "Inca Textiles"}); }},
        {"lower the view", [](TreeLayoutTest& t) { t.view.resize(167, 140); }},
        {"tall enough for every row", [](TreeLayoutTest& t) { t.view.resize(167, 900); }},
        {"back to the window's size", [](TreeLayoutTest& t) { t.view.resize(167, 255); }},
        {"repost the last country's only company",
         [](TreeLayoutTest& t) { t.Repost({"Zambia", "Lusaka", "Andes"}, {"Zambia", "Lusaka", "Andes"}); }},
    };
    for (const LayoutStep& step : steps) {
        LayoutWatch watch(view);
        int widthChanges = 0;
        const auto counter = QObject::connect(&view, &TTreeView::ContentWidthChanged, [&] { ++widthChanges; });
        step.apply(*this);
        Settle();
        ASSERT_FALSE(watch.runaway) << step.name << ": the scroll bars never stop appearing and disappearing";
        EXPECT_LE(watch.toggles, 4) << step.name;
        EXPECT_LE(widthChanges, 1) << step.name << ": one change, at most one new width";
        QObject::disconnect(counter);
        // Settled: one more turn of the event loop changes nothing.
        const int toggles = watch.toggles;
        const int width = view.ContentWidth();
        Settle();
        EXPECT_EQ(watch.toggles, toggles) << step.name;
        EXPECT_EQ(view.ContentWidth(), width) << step.name;
    }
}


// Every size of the window's tree around its stored one, each with the
// post that moves a country to the last row and a scroll to the end: the
// widest rows then sit at the view's edges, where a column sized to the rows
// in view would never settle.
TEST_F(TreeLayoutTest, shouldSettleAtEveryViewSize)
{
    QStringList runaways;
    for (int height = 100; height <= 400; height += 12) {
        for (int width = 110; width <= 260; width += 15) {
            LayoutWatch watch(view);
            view.resize(width, height);
            Repost({"Peru", "Lima", "Inca Textiles"}, {"Peru", "Lima", "Inca Textiles"});
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
            Settle();
            if (watch.runaway) {
                runaways << QStringLiteral("%1x%2").arg(width).arg(height);
                view.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
                view.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            }
        }
    }
    EXPECT_EQ(runaways, QStringList()) << "sizes at which the layout never settles";
}

} // namespace
