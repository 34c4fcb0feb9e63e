#include "platform/tree/CaptionOrder.h"
#include "platform/tree/ETreeViewError.h"
#include "platform/tree/TTreeNodes.h"
#include "support/TreeString.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <random>

namespace {

// Every tree here runs under Qt's model tester, which checks each
// notification against the model's state as it happens.
class TTreeNodesTest : public ::testing::Test {
protected:
    void SetUp() override { CaptionOrder::SetLocale(QLocale::c()); }

    TTreeNodes tree;
    QAbstractItemModelTester tester{&tree, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// A country's and a city's number of companies is asked for at any moment
// (a tooltip): it follows adds, deletes and data set or dropped.
TEST_F(TTreeNodesTest, shouldCountTheNodesWithDataBelowEachNode)
{
    TTreeNode* france = tree.AddChild(nullptr, "France");
    TTreeNode* paris = tree.AddChild(france, "Paris");
    TTreeNode* lyon = tree.AddChild(france, "Lyon");
    tree.AddChildObject(paris, "Alpha", 1);
    TTreeNode* beta = tree.AddChildObject(paris, "Beta", 2);
    TTreeNode* gamma = tree.AddChildObject(lyon, "Gamma", 3);
    EXPECT_EQ(france->DataCount(), 3);
    EXPECT_EQ(paris->DataCount(), 2);
    EXPECT_EQ(gamma->DataCount(), 0);

    beta->SetData(QVariant());
    gamma->SetData(30);  // had data already
    EXPECT_EQ(france->DataCount(), 2);
    EXPECT_EQ(paris->DataCount(), 1);

    beta->SetData(2);
    tree.Delete(lyon);
    EXPECT_EQ(france->DataCount(), 2);
    tree.Delete(paris->GetFirstChild());
    EXPECT_EQ(france->DataCount(), 1);
    EXPECT_EQ(paris->DataCount(), 1);

    // A load counts as it adds (its captions outlive the tree: literals).
    tree.BeginLoad();
    TTreeNode* spain = tree.AddLoadedChild(nullptr, u"Spain", {});
    TTreeNode* madrid = tree.AddLoadedChild(spain, u"Madrid", {});
    tree.AddLoadedChild(madrid, u"Delta", 4);
    tree.AddLoadedChild(madrid, u"Omega", 5);
    tree.EndLoad();
    EXPECT_EQ(spain->DataCount(), 2);
}

TEST_F(TTreeNodesTest, shouldAppendRootsAndChildrenInOrder)
{
    TTreeNode* france = tree.AddChild(nullptr, "France");
    TTreeNode* paris = tree.AddChild(france, "Paris");
    tree.AddChildObject(paris, "Beta", 7);
    tree.AddChildObject(paris, "Alpha", 8);
    tree.AddChild(nullptr, "Austria");

    EXPECT_EQ(TreeString(tree), "France{Paris{Beta,Alpha}},Austria");
    EXPECT_EQ(tree.Count(), 5);
    EXPECT_EQ(paris->Parent(), france);
    EXPECT_EQ(france->Parent(), nullptr);
    EXPECT_EQ(paris->GetLastChild()->Data().toInt(), 8);
    EXPECT_FALSE(france->HasData());
    EXPECT_EQ(paris->GetLastChild()->Level(), 2);
    EXPECT_EQ(france->GetNextSibling()->Text(), "Austria");
}

TEST_F(TTreeNodesTest, shouldDeleteNodeWithItsSubtree)
{
    BuildTree(tree, "France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta}}");
    TTreeNode* paris = tree.GetFirstNode()->GetFirstChild();

    tree.Delete(paris);

    EXPECT_EQ(TreeString(tree), "France{Lyon{Gamma}},Spain{Madrid{Delta}}");
    EXPECT_EQ(tree.Count(), 6);
    EXPECT_EQ(tree.GetFirstNode()->GetFirstChild()->Index(), 0);

    tree.GetFirstNode()->GetFirstChild()->GetFirstChild()->Delete();
    EXPECT_FALSE(tree.GetFirstNode()->GetFirstChild()->HasChildren());
}

TEST_F(TTreeNodesTest, shouldGiveNodesInPreOrderAndRejectIndexesOutside)
{
    BuildTree(tree, "France{Paris{Alpha,Beta}},Spain{Madrid}");
    const QStringList expected{"France", "Paris", "Alpha", "Beta", "Spain", "Madrid"};
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(tree.Item(i)->Text(), expected[i]) << i;

    for (int bad : {-1, 6, 100}) {
        try {
            tree.Item(bad);
            ADD_FAILURE() << "no error for index " << bad;
        } catch (const ETreeViewError& e) {
            EXPECT_EQ(e.Message(), "Invalid index");
        }
    }
    TTreeNodes empty;
    EXPECT_THROW(empty.Item(0), ETreeViewError);
}

TEST_F(TTreeNodesTest, shouldRefuseParentOfAnotherTree)
{
    TTreeNodes other;
    TTreeNode* foreign = other.AddChild(nullptr, "Elsewhere");
    try {
        tree.AddChild(foreign, "x");
        FAIL() << "no error";
    } catch (const ETreeViewError& e) {
        EXPECT_EQ(e.Message(), "Unable to insert an item");
    }
    EXPECT_EQ(tree.Count(), 0);
}

TEST_F(TTreeNodesTest, shouldSortOneLevelOnlyByCaptionOrder)
{
    BuildTree(tree, "b{z,y},PARIS,a,paris,Paris,");
    tree.AlphaSort(false);
    EXPECT_EQ(TreeString(tree), ",a,b{z,y},paris,Paris,PARIS");
}

TEST_F(TTreeNodesTest, shouldSortEveryLevelRecursively)
{
    BuildTree(tree, "Spain{Madrid{b,a},Bilbao},France{Paris{d,c,e}}");
    tree.AlphaSort(true);
    EXPECT_EQ(TreeString(tree), "France{Paris{c,d,e}},Spain{Bilbao,Madrid{a,b}}");
}

TEST_F(TTreeNodesTest, shouldSortLargeLevelsLikeSmallOnes)
{
    // Large levels sort by collation keys, small ones by comparisons; both
    // must give the same order, stable for equal captions.
    TTreeNode* big = tree.AddChild(nullptr, "big");
    TTreeNode* small = tree.AddChild(nullptr, "small");
    const QStringList words{"pear", "Pear", "apple", "Äpfel", "zebra", "", "PEAR", "Apple", "éclair", "Eclair"};
    for (int i = 0; i < 200; ++i)
        tree.AddChildObject(big, words[i % words.size()], i);
    for (const QString& w : words)
        tree.AddChild(small, w);
    tree.AlphaSort(true);

    QStringList smallOrder;
    for (TTreeNode* n = small->GetFirstChild(); n; n = n->GetNextSibling())
        smallOrder << n->Text();
    QString previous;
    int previousData = -1;
    for (TTreeNode* n = big->GetFirstChild(); n; n = n->GetNextSibling()) {
        if (n != big->GetFirstChild()) {
            ASSERT_LE(smallOrder.indexOf(previous), smallOrder.indexOf(n->Text()));
            if (previous == n->Text()) {
                EXPECT_LT(previousData, n->Data().toInt()) << "equal captions keep their order";
            }
        }
        previous = n->Text();
        previousData = n->Data().toInt();
    }
}

TEST_F(TTreeNodesTest, shouldMoveOneNewChildIntoItsPlaceKeepingPersistentIndexes)
{
    TTreeNode* city = tree.AddChild(nullptr, "Paris");
    for (const char* name : {"Alpha", "Charlie", "Delta"})
        tree.AddChild(city, name);
    const QPersistentModelIndex delta(tree.IndexOf(city->GetLastChild()));
    QSignalSpy moves(&tree, &QAbstractItemModel::rowsMoved);
    QSignalSpy layouts(&tree, &QAbstractItemModel::layoutChanged);

    TTreeNode* bravo = tree.AddChild(city, "Bravo");
    city->AlphaSort();

    EXPECT_EQ(TreeString(tree), "Paris{Alpha,Bravo,Charlie,Delta}");
    EXPECT_EQ(bravo->Index(), 1);
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(layouts.count(), 0) << "a single new child is moved, not a relayout";
    EXPECT_EQ(tree.NodeAt(delta)->Text(), "Delta");
    EXPECT_EQ(delta.row(), 3);
}

TEST_F(TTreeNodesTest, shouldKeepPersistentIndexesThroughFullSort)
{
    BuildTree(tree, "c{z,x,y},b,a");
    const QPersistentModelIndex c(tree.IndexOf(tree.GetFirstNode()));
    const QPersistentModelIndex z(tree.IndexOf(tree.GetFirstNode()->GetFirstChild()));
    tree.AlphaSort(true);
    EXPECT_EQ(tree.NodeAt(c)->Text(), "c");
    EXPECT_EQ(c.row(), 2);
    EXPECT_EQ(tree.NodeAt(z)->Text(), "z");
    EXPECT_EQ(z.row(), 2);
}

TEST_F(TTreeNodesTest, shouldFindFirstChildByExactCaptionOnSmallAndLargeLevels)
{
    for (int size : {3, 50}) {
        TTreeNodes nodes;
        TTreeNode* city = nodes.AddChild(nullptr, "City");
        for (int i = 0; i < size; ++i)
            nodes.AddChildObject(city, QString("c%1").arg(i), i);
        TTreeNode* dupFirst = nodes.AddChildObject(city, "Dup", 100);
        nodes.AddChildObject(city, "Dup", 101);
        nodes.AddChild(city, "dup");

        EXPECT_EQ(city->FindChild("Dup"), dupFirst) << size;
        EXPECT_EQ(city->FindChild("dup")->Text(), "dup");
        EXPECT_EQ(city->FindChild("Dup "), nullptr);
        EXPECT_EQ(city->FindChild("c1")->Data().toInt(), 1);

        // The first match follows the present order: after a sort, and
        // after the first one goes.
        city->AlphaSort();
        EXPECT_EQ(city->FindChild("Dup")->Data().toInt(), 100) << size;
        dupFirst->Delete();
        EXPECT_EQ(city->FindChild("Dup")->Data().toInt(), 101) << size;

        // A renamed child is found under its new caption only.
        city->FindChild("c2")->SetText("renamed");
        EXPECT_EQ(city->FindChild("c2"), nullptr);
        EXPECT_EQ(city->FindChild("renamed")->Data().toInt(), 2);

        // Renaming into and out of a group of equal captions.
        auto firstByWalk = [city](const QString& caption) -> TTreeNode* {
            for (TTreeNode* n = city->GetFirstChild(); n; n = n->GetNextSibling())
                if (n->Text() == caption)
                    return n;
            return nullptr;
        };
        TTreeNode* c0 = city->FindChild("c0");
        c0->SetText("Dup");
        EXPECT_EQ(city->FindChild("Dup"), firstByWalk("Dup")) << size;
        c0->SetText("c0");
        EXPECT_EQ(city->FindChild("Dup")->Data().toInt(), 101) << size;
        EXPECT_EQ(city->FindChild("c0"), c0);
        city->FindChild("Dup")->Delete();
        EXPECT_EQ(city->FindChild("Dup"), nullptr) << size;
    }
}

// A large level in caption order is searched by halves, where captions the
// order holds equal (accents precomposed or not, case) stand side by side
// with exact duplicates among them; children appended after the sort are
// looked through as well, and a long unsorted tail falls back to the index.
// Every caption is found where a walk of the level finds it first.
TEST_F(TTreeNodesTest, shouldFindTheFirstExactCaptionInLargeSortedLevels)
{
    const QStringList stems{"\u00e9cole", "e\u0301cole", "Ecole", "ecole", "\u00c9cole", "ecole ", "e-cole"};
    for (int tail : {0, 10, 300}) {
        TTreeNodes nodes;
        TTreeNode* city = nodes.AddChild(nullptr, "City");
        int data = 0;
        for (int i = 0; i < 2000; ++i)
            nodes.AddChildObject(city, stems[i % stems.size()] + QString::number(i % 97), data++);
        city->AlphaSort();
        for (int i = 0; i < tail; ++i)
            nodes.AddChildObject(city, stems[(i * 3) % stems.size()] + QString::number(i % 101), data++);
        auto firstByWalk = [city](const QString& caption) -> TTreeNode* {
            for (const TTreeNode* n : city->ChildrenAsTheyLie())
                if (n->TextView() == caption)
                    return const_cast<TTreeNode*>(n);
            return nullptr;
        };
        for (const QString& stem : stems) {
            for (int n = 0; n < 110; ++n) {
                const QString caption = stem + QString::number(n);
                ASSERT_EQ(city->FindChild(caption), firstByWalk(caption)) << tail << " " << caption.toStdString();
            }
        }
        EXPECT_EQ(city->FindChild("ecole"), nullptr);
        EXPECT_EQ(city->FindChild(""), nullptr);
    }
}

// Thousands of adds, deletes, renames and sorts on one level, each followed by
// look-ups checked against a walk of the level: the caption index must agree
// with the children's present order whatever was removed from between its
// entries. A small pool of captions keeps equal captions common.
TEST(CaptionLookup, shouldAgreeWithAWalkOfTheLevelThroughRandomChanges)
{
    CaptionOrder::SetLocale(QLocale::c());
    TTreeNodes nodes;
    TTreeNode* city = nodes.AddChild(nullptr, "City");
    auto firstByWalk = [city](const QString& caption) -> TTreeNode* {
        for (TTreeNode* n = city->GetFirstChild(); n; n = n->GetNextSibling())
            if (n->Text() == caption)
                return n;
        return nullptr;
    };
    std::mt19937 random(20261215);
    auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    auto caption = [&] { return QString("company %1").arg(pick(1500)); };

    for (int step = 0; step < 12000; ++step) {
        const int action = pick(10);
        if (action < 5 || city->Count() < 20) {
            nodes.AddChildObject(city, caption(), step);
        } else if (action < 8) {
            city->Item(pick(city->Count()))->Delete();
        } else if (action < 9) {
            city->Item(pick(city->Count()))->SetText(caption());
        } else if (step % 50 == 0) {
            city->AlphaSort();
        }
        for (int probe = 0; probe < 3; ++probe) {
            const QString text = probe == 0 ? city->Item(pick(city->Count()))->Text() : caption();
            ASSERT_EQ(city->FindChild(text), firstByWalk(text)) << "step " << step << ", " << text.toStdString();
        }
    }
    for (int i = 0; i < 1500; ++i) {
        const QString text = QString("company %1").arg(i);
        ASSERT_EQ(city->FindChild(text), firstByWalk(text)) << text.toStdString();
    }
}

// Removals from a large level leave the rows of the children behind them to
// be corrected when asked. Whatever mix of removals (first, last, middle,
// runs of them past the point where the level is renumbered), appends,
// renames and sorts came before, every child must tell its true position,
// through the node and through the model, and the views must be told the
// row that really went.
TEST_F(TTreeNodesTest, shouldTellEveryChildsTruePositionThroughManyRemovals)
{
    TTreeNode* city = tree.AddChild(nullptr, "City");
    for (int i = 0; i < 3000; ++i)
        tree.AddChildObject(city, QString("company %1").arg(i, 4, 10, QChar('0')), i);
    std::mt19937 random(4242);
    auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    QSignalSpy removed(&tree, &QAbstractItemModel::rowsAboutToBeRemoved);

    for (int step = 0; step < 2500; ++step) {
        const int action = pick(20);
        if (action < 14 && city->Count() > 1) {
            // Mostly one at a time, sometimes a run from the front or the back.
            const int row = action < 10 ? pick(city->Count()) : (action < 12 ? 0 : city->Count() - 1);
            TTreeNode* gone = city->Item(row);
            removed.clear();
            gone->Delete();
            ASSERT_EQ(removed.size(), 1);
            ASSERT_EQ(removed.at(0).at(1).toInt(), row) << "step " << step;
        } else if (action < 17) {
            tree.AddChildObject(city, QString("new %1").arg(step), -step);
        } else if (action < 19) {
            city->Item(pick(city->Count()))->SetText(QString("renamed %1").arg(step));
        } else {
            city->AlphaSort();
        }
        for (int probe = 0; probe < 4; ++probe) {
            const int row = pick(city->Count());
            TTreeNode* child = city->Item(row);
            ASSERT_EQ(child->Index(), row) << "step " << step;
            ASSERT_EQ(tree.IndexOf(child).row(), row) << "step " << step;
            if (row + 1 < city->Count()) {
                ASSERT_EQ(child->GetNextSibling(), city->Item(row + 1)) << "step " << step;
            }
        }
    }
    for (int row = 0; row < city->Count(); ++row)
        ASSERT_EQ(city->Item(row)->Index(), row);
}

// Captions and data live compactly in the tree: captions of any length, in
// a load or added and renamed after it, must read back as given, and a
// caption handed out must stay valid after the tree is cleared.
TEST_F(TTreeNodesTest, shouldKeepCaptionsAndDataOfAnySizeAndType)
{
    const QString huge(300000, QChar(u'x'));
    auto store = std::make_unique<CaptionStore>();
    QList<QStringView> kept;
    for (const QString& text : {QStringLiteral("loaded"), huge, QString(), QStringLiteral("after huge")})
        kept << store->Keep(text);
    tree.BeginLoad(std::move(store));
    TTreeNode* root = tree.AddLoadedChild(nullptr, kept[0], QVariant(qlonglong(-5)));
    for (int i = 1; i < kept.size(); ++i)
        tree.AddLoadedChild(root, kept[i], QVariant(QStringLiteral("key %1").arg(i)));
    tree.EndLoad();

    TTreeNode* added = tree.AddChildObject(root, huge + "!", QVariant(QVariantList{1, 2}));
    for (int i = 0; i < 3000; ++i)  // many small captions after the load's blocks
        tree.AddChildObject(added, QStringLiteral("small %1").arg(i), i);
    root->Item(0)->SetText("renamed");
    root->Item(1)->SetData(QVariant());

    EXPECT_EQ(root->Text(), "loaded");
    EXPECT_EQ(root->Data(), QVariant(qlonglong(-5)));
    EXPECT_EQ(root->Item(0)->Text(), "renamed");
    EXPECT_FALSE(root->Item(1)->HasData());
    EXPECT_EQ(root->Item(2)->Text(), "after huge");
    EXPECT_EQ(added->Text(), huge + "!");
    EXPECT_EQ(added->Data(), QVariant(QVariantList{1, 2}));
    EXPECT_EQ(added->Item(2999)->Text(), "small 2999");
    EXPECT_EQ(added->Item(2999)->Data(), QVariant(2999));
    EXPECT_EQ(tree.FindData(QVariant(QVariantList{1, 2})), added);

    const QString handedOut = added->Item(7)->Text();
    tree.Clear();
    tree.AddChild(nullptr, QString(5000, QChar(u'y')));  // reuses what the old tree freed
    EXPECT_EQ(handedOut, "small 7");
}

TEST_F(TTreeNodesTest, shouldReportUpdatesOnlyAtTheOutermostBracket)
{
    QSignalSpy spy(&tree, &TTreeNodes::UpdatingChanged);
    tree.BeginUpdate();
    tree.BeginUpdate();
    tree.AddChild(nullptr, "x");
    tree.EndUpdate();
    EXPECT_TRUE(tree.IsUpdating());
    tree.EndUpdate();
    EXPECT_FALSE(tree.IsUpdating());
    tree.EndUpdate();  // unbalanced: ignored
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy[0][0].toBool());
    EXPECT_FALSE(spy[1][0].toBool());
}

TEST_F(TTreeNodesTest, shouldShowCaptionAndStateIndexThroughTheModel)
{
    TTreeNode* node = tree.AddChild(nullptr, "France");
    node->SetStateIndex(1);
    const QModelIndex index = tree.index(0, 0);
    EXPECT_EQ(tree.data(index).toString(), "France");
    EXPECT_EQ(tree.data(index, TTreeNodes::StateIndexRole).toInt(), 1);
    tree.Clear();
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.GetFirstNode(), nullptr);
}

TEST(TreeString, shouldRoundTripIncludingEmptyCaptions)
{
    for (const char* text : {"", "a", "a,b", "France{,Paris{x}},Spain", ",a{b{c}}"}) {
        TTreeNodes tree;
        BuildTree(tree, text);
        EXPECT_EQ(TreeString(tree), text);
    }
}

} // namespace
