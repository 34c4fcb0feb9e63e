#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"
#include "support/TreeString.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// A view on a tree whose levels are read when first opened: countries
// stand unread at first, each read as two cities that stand unread in turn.
class OnDemandViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        TTreeNodes& items = *view.Items();
        items.OnReadChildren = [this, &items](TTreeNode& node) {
            reads << node.Text();
            if (node.Level() == 0) {
                items.AddSortedChildren(&node, {{QStringLiteral("South"), {}, 2}, {QStringLiteral("North"), {}, 2}});
                for (TTreeNode* city : node.ChildrenAsTheyLie())
                    items.SetChildrenUnread(city, true);
            } else {
                items.AddSortedChildren(&node, {{QStringLiteral("Beta"), qint64(2), 3}, {QStringLiteral("Alpha"), qint64(1), 3}});
            }
        };
        for (const char* country : {"France", "Spain"})
            items.SetChildrenUnread(items.AddChild(nullptr, QString::fromUtf8(country)), true);
        view.resize(300, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    TTreeView view;
    QStringList reads;
};

TEST_F(OnDemandViewTest, shouldReadANodeWhenTheKeysOpenIt)
{
    TTreeNode* france = view.Items()->GetFirstNode();
    view.SetSelected(france);
    view.setFocus();
    EXPECT_EQ(view.RowCount(), 2);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(reads, QStringList{"France"});
    EXPECT_TRUE(view.isExpanded(view.Items()->IndexOf(france)));
    EXPECT_EQ(view.RowCount(), 4);
    EXPECT_EQ(TreeString(*view.Items()), "France{North,South},Spain");
    // Closing and opening again reads nothing more.
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(reads, QStringList{"France"});
}

// "*" opens everything below: every level on the way is read.
TEST_F(OnDemandViewTest, shouldReadEveryLevelBelowWhenAllOfItIsOpened)
{
    TTreeNode* spain = view.Items()->GetFirstNode()->GetNextSibling();
    view.expandRecursively(view.Items()->IndexOf(spain));
    reads.sort();
    EXPECT_EQ(reads, (QStringList{"North", "South", "Spain"}));
    EXPECT_EQ(TreeString(*view.Items()), "France,Spain{North{Alpha,Beta},South{Alpha,Beta}}");
    EXPECT_EQ(view.RowCount(), 2 + 2 + 4);
}

} // namespace
