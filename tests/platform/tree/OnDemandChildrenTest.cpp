#include "platform/tree/CaptionOrder.h"
#include "platform/tree/TTreeNodes.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Levels read when first looked into, under Qt's model tester (which also
// fetches what it is told it can).
class OnDemandChildren : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        tree.OnReadChildren = [this](TTreeNode& node) {
            ++reads;
            if (failNext) {
                failNext = false;
                throw std::runtime_error("server gone");
            }
            tree.AddSortedChildren(&node, {{QStringLiteral("Paris"), {}, 2}, {QStringLiteral("Lyon"), {}, 2}});
        };
    }

    TTreeNodes tree;
    int reads = 0;
    bool failNext = false;
};

TEST_F(OnDemandChildren, shouldShowAnExpanderAndReadTheChildrenOnceWhenFetched)
{
    TTreeNode* france = tree.AddChild(nullptr, QStringLiteral("France"));
    tree.SetChildrenUnread(france, true);
    const QModelIndex index = tree.IndexOf(france);
    EXPECT_TRUE(tree.hasChildren(index));
    EXPECT_EQ(tree.rowCount(index), 0);
    EXPECT_TRUE(tree.MayHaveChildren(france));
    ASSERT_TRUE(tree.canFetchMore(index));

    QSignalSpy inserted(&tree, &QAbstractItemModel::rowsInserted);
    // The tester fetches what it is told it can, as views do.
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    tree.fetchMore(index);
    EXPECT_EQ(reads, 1);
    // One insertion for the level, in caption order.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(TreeLine(tree), QStringLiteral("France{Lyon,Paris}"));
    EXPECT_EQ(france->GetFirstChild()->StateIndex(), 2);
    EXPECT_FALSE(tree.canFetchMore(index));
    EXPECT_FALSE(tree.ReadChildren(france));
    EXPECT_EQ(reads, 1);
}

TEST_F(OnDemandChildren, shouldLeaveTheChildrenUnreadWhenTheReadingFails)
{
    TTreeNode* france = tree.AddChild(nullptr, QStringLiteral("France"));
    tree.SetChildrenUnread(france, true);
    failNext = true;
    EXPECT_THROW(tree.ReadChildren(france), std::runtime_error);
    EXPECT_TRUE(tree.ChildrenUnread(france));
    EXPECT_TRUE(tree.ReadChildren(france));
    EXPECT_EQ(TreeLine(tree), QStringLiteral("France{Lyon,Paris}"));
}

// A node deleted, and a new one made where it was (the pool reuses its
// slot), is not taken for unread.
TEST_F(OnDemandChildren, shouldForgetADeletedNode)
{
    TTreeNode* france = tree.AddChild(nullptr, QStringLiteral("France"));
    TTreeNode* paris = tree.AddChild(france, QStringLiteral("Paris"));
    tree.SetChildrenUnread(paris, true);
    tree.Delete(france);
    for (int i = 0; i < 8; ++i) {
        TTreeNode* node = tree.AddChild(nullptr, QStringLiteral("N%1").arg(i));
        EXPECT_FALSE(tree.ChildrenUnread(node));
        EXPECT_FALSE(tree.hasChildren(tree.IndexOf(node)));
    }
    TTreeNode* spain = tree.AddChild(nullptr, QStringLiteral("Spain"));
    tree.SetChildrenUnread(spain, true);
    tree.Clear();
    EXPECT_FALSE(tree.ChildrenUnread(tree.AddChild(nullptr, QStringLiteral("Spain"))));
}

TEST_F(OnDemandChildren, shouldAddALevelInCaptionOrderWithTiesInCodeUnitOrder)
{
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    TTreeNode* city = tree.AddChild(nullptr, QStringLiteral("City"));
    std::vector<TTreeNodes::NewChild> companies;
    for (const char* name : {"beta", "Alpha", "alpha", "Beta", ""})
        companies.push_back({QString::fromUtf8(name), qint64(companies.size()), 3});
    tree.AddSortedChildren(city, std::move(companies));
    EXPECT_EQ(TreeLine(tree), QStringLiteral("City{,alpha,Alpha,beta,Beta}"));
    EXPECT_EQ(city->DataCount(), 5);
    EXPECT_EQ(tree.FindData(qint64(3))->Text(), QStringLiteral("Beta"));
    // Later additions sort in among them as among any children.
    tree.AddChildObject(city, QStringLiteral("Aardvark"), qint64(9));
    tree.SortChildren(city, false);
    EXPECT_EQ(TreeLine(tree), QStringLiteral("City{,Aardvark,alpha,Alpha,beta,Beta}"));
    // Only into a level that has no children yet.
    EXPECT_ANY_THROW(tree.AddSortedChildren(city, {{QStringLiteral("x"), {}, 3}}));
}

} // namespace
