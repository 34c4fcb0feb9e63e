#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <random>

namespace {

// The rows a tree view shows, found the slow way: every node in pre-order
// whose ancestors are all expanded.
std::vector<TTreeNode*> RowsByWalking(const TTreeView& view)
{
    std::vector<TTreeNode*> rows;
    std::vector<TTreeNode*> pending;
    for (TTreeNode* root = view.Items()->GetFirstNode(); root; root = root->GetNextSibling())
        pending.insert(pending.begin(), root);  // reversed: the first root on top
    while (!pending.empty()) {
        TTreeNode* node = pending.back();
        pending.pop_back();
        rows.push_back(node);
        if (!view.isExpanded(view.Items()->IndexOf(node)))
            continue;
        for (TTreeNode* child = node->GetLastChild(); child; child = child->GetPrevSibling())
            pending.push_back(child);
    }
    return rows;
}

// Every node's row as the view places it (its rectangle, the node at that
// height, the keyboard's next and previous row) against the walk above.
// settled: the view has laid itself out since the last change, and its
// scroll bar reaches the last row.
void ExpectRowsAsWalked(TTreeView& view, const QString& step, bool settled = true)
{
    const std::vector<TTreeNode*> rows = RowsByWalking(view);
    const int height = view.RowHeight();
    const int first = view.verticalScrollBar()->value();
    for (int i = 0; i < view.Items()->Count(); ++i) {
        TTreeNode* node = view.Items()->Item(i);
        const auto shown = std::find(rows.begin(), rows.end(), node);
        const QRect rect = view.visualRect(view.Items()->IndexOf(node));
        if (shown == rows.end()) {
            ASSERT_FALSE(rect.isValid()) << step.toStdString() << ": hidden " << node->Text().toStdString();
            continue;
        }
        const int row = int(shown - rows.begin());
        ASSERT_EQ(rect.top(), (row - first) * height) << step.toStdString() << ": " << node->Text().toStdString();
        ASSERT_EQ(view.Items()->NodeAt(view.indexAt(QPoint(rect.left(), rect.center().y()))), node)
            << step.toStdString() << ": row " << row;
    }
    ASSERT_FALSE(view.indexAt(QPoint(1, (int(rows.size()) - first) * height + 1)).isValid())
        << step.toStdString() << ": a row past the last";
    if (settled) {
        ASSERT_EQ(view.verticalScrollBar()->maximum() + view.verticalScrollBar()->pageStep(),
                  std::max(int(rows.size()), view.verticalScrollBar()->pageStep()))
            << step.toStdString() << ": the scroll bar ends at the last row";
    }
}

// A tree view on screen, its captions in plain code-unit order.
class VisibleRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        view.resize(200, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    TTreeView view;
};

// Random expanding, collapsing, adding, deleting and sorting, on a tree with
// one level far larger than the rest (its children move long ways when it is
// sorted), checked against the walk after every step.
TEST_F(VisibleRowsTest, shouldPlaceEveryRowAsAWalkOfTheTreeWouldThroughRandomChanges)
{
    TTreeNodes& tree = *view.Items();
    BuildTree(tree, "France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta},Sevilla},Italy");
    TTreeNode* large = tree.AddChild(tree.FindRoot("Italy"), "Roma");
    for (int i = 0; i < 400; ++i)
        tree.AddChild(large, QStringLiteral("Company %1").arg((i * 7919) % 400, 3, 10, QLatin1Char('0')));

    std::mt19937 random(20261215);
    auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    int added = 0;
    for (int step = 0; step < 1500; ++step) {
        TTreeNode* node = tree.Item(pick(tree.Count()));
        const QModelIndex index = tree.IndexOf(node);
        QString what;
        switch (pick(9)) {
        case 0:
        case 1:
            what = "expand " + node->Text();
            view.expand(index);
            break;
        case 2:
            what = "collapse " + node->Text();
            view.collapse(index);
            break;
        case 3:
        case 4:
            // A third of them at the end of the large level, which its next
            // sort moves a long way.
            if (pick(3) == 0)
                node = large;
            what = "add under " + node->Text();
            tree.AddChild(node->Level() < 3 ? node : node->Parent(), QStringLiteral("Added %1").arg(added++));
            break;
        case 5:
            if (node == large || tree.Count() < 30)
                continue;
            what = "delete " + node->Text();
            tree.Delete(node);
            break;
        case 6:
            if (pick(2) == 0)
                node = large;
            what = "sort under " + node->Text();
            tree.SortChildren(node, pick(2) == 0);
            break;
        case 7:
            what = "select " + node->Text();
            view.SetSelected(node);
            break;
        case 8:
            what = pick(2) == 0 ? "expand all" : "collapse all";
            if (what == "expand all")
                view.expandAll();
            else
                view.collapseAll();
            break;
        }
        const bool settled = pick(4) == 0;
        if (settled)
            QApplication::processEvents();  // the delayed layout runs now and then
        view.verticalScrollBar()->setValue(pick(view.verticalScrollBar()->maximum() + 1));
        ExpectRowsAsWalked(view, QStringLiteral("step %1, %2").arg(step).arg(what), settled);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// A new tree starts with every node collapsed and the view at its top.
TEST_F(VisibleRowsTest, shouldShowOnlyTheRootsOfANewTree)
{
    BuildTree(*view.Items(), "France{Paris{Alpha}},Spain{Madrid{Delta}}");
    view.expandAll();
    view.Items()->BeginLoad();
    view.Items()->AddChild(view.Items()->AddChild(nullptr, "Chile"), "Santiago");
    view.Items()->AddChild(nullptr, "Peru");
    view.Items()->EndLoad();
    EXPECT_EQ(RowsByWalking(view).size(), 2u);
    ExpectRowsAsWalked(view, "after the load");
}

} // namespace
