/*
 * Checks the functions that find, add and remove a node by the captions on the path to it. Trees
 * are written as text, with children in braces and siblings parted by commas; BuildTree turns such
 * a text into nodes and TreeString turns the result back, so a case is a before and an after. A
 * model tester watches the same tree throughout, which means a change can fail a test through
 * wrong model signals even when the final text is right.
 */
#include "app/TreeFunc.h"
#include "platform/tree/CaptionOrder.h"
#include "support/TreeString.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

namespace {

TStringList path(std::initializer_list<const char*> captions)
{
    TStringList list;
    for (const char* c : captions)
        list << QString::fromUtf8(c);
    return list;
}

class TreeFuncTest : public ::testing::Test {
protected:
    // The locale for ordering captions is shared by the whole process; fixing it keeps the
    // expected orders independent of the machine's language settings.
    void SetUp() override { CaptionOrder::SetLocale(QLocale::c()); }

    TTreeNodes tree;
    // Declared after the tree it watches, so it is built later and destroyed earlier. In Fatal
    // mode a broken model rule aborts the run.
    QAbstractItemModelTester tester{&tree, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TreeFuncTest, shouldFindNothingOnEmptyTreeOrChildlessParent)
{
    EXPECT_EQ(FindChildByText(tree, nullptr, "France"), nullptr);
    BuildTree(tree, "France");
    // The only France is the parent itself: the search covers a node's children, not the node.
    EXPECT_EQ(FindChildByText(tree, tree.GetFirstNode(), "France"), nullptr);
    EXPECT_EQ(FindChildByText(tree, nullptr, "France"), tree.GetFirstNode());
}

TEST_F(TreeFuncTest, shouldFindFirstExactMatchAmongSiblings)
{
    // Paris stands at positions 0 and 3, and the first must be returned. The other two differ only
    // in case and in a trailing blank, and each must be found as a caption of its own.
    BuildTree(tree, "France{Paris,PARIS,Paris ,Paris}");
    TTreeNode* france = tree.GetFirstNode();
    EXPECT_EQ(FindChildByText(tree, france, "Paris"), france->Item(0));
    EXPECT_EQ(FindChildByText(tree, france, "PARIS"), france->Item(1));
    EXPECT_EQ(FindChildByText(tree, france, "Paris "), france->Item(2));
    EXPECT_EQ(FindChildByText(tree, france, "paris"), nullptr);
}

struct AddCase {
    const char* name;
    const char* before;
    TStringList path;
    bool sortParent;
    const char* after;
};

// GoogleTest finds this by its name and signature and uses it to show the parameter in messages,
// in place of a dump of its bytes.
void PrintTo(const AddCase& c, std::ostream* os)
{
    *os << c.name;
}

// TestWithParam would bring in a second Test base beside the fixture's, so only the parameter
// interface is added.
class AddTreePathTest : public TreeFuncTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddTreePathTest, shouldCreateOnlyMissingNodes)
{
    const AddCase& c = GetParam();
    BuildTree(tree, c.before);
    TTreeNode* leaf = AddTreePath(tree, c.path, 42, c.sortParent);
    EXPECT_EQ(TreeString(tree), c.after);
    if (c.path.isEmpty()) {
        EXPECT_EQ(leaf, nullptr);
    } else {
        // Stops before the null pointer would be used below.
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->Text(), c.path.last());
        // Roots are level 0, so a path of three captions ends at level 2.
        EXPECT_EQ(leaf->Level(), c.path.size() - 1);
    }
}

// Sorting happens only where a node is created: an existing path leaves Beta before Alpha even
// with sortParent set, while adding Brest to Paris and Lyon puts the whole level in order. An
// empty caption counts as a node, shown as braces with no name before them, but an empty path adds
// nothing.
INSTANTIATE_TEST_SUITE_P(Cases, AddTreePathTest, ::testing::Values(
    AddCase{"IntoEmptyTree", "", path({"France", "Paris", "Alpha"}), true, "France{Paris{Alpha}}"},
    AddCase{"ExistingPathChangesNothing", "France{Paris{Beta,Alpha}}", path({"France", "Paris", "Alpha"}), true,
            "France{Paris{Beta,Alpha}}"},
    AddCase{"NewRootSortedAmongRoots", "France{Paris{A}},Spain{Madrid{X}}", path({"Italy", "Roma", "Y"}), true,
            "France{Paris{A}},Italy{Roma{Y}},Spain{Madrid{X}}"},
    AddCase{"NewRootSortedFirst", "Spain{Madrid{X}}", path({"Austria", "Wien", "Y"}), true,
            "Austria{Wien{Y}},Spain{Madrid{X}}"},
    AddCase{"NewRootStaysLastWithoutSort", "Spain{Madrid{X}}", path({"Austria", "Wien", "Y"}), false,
            "Spain{Madrid{X}},Austria{Wien{Y}}"},
    AddCase{"NewCompanySortedAmongSiblings", "France{Paris{Alpha,Charlie}}", path({"France", "Paris", "Bravo"}),
            true, "France{Paris{Alpha,Bravo,Charlie}}"},
    AddCase{"NewCompanyStaysLastWithoutSort", "France{Paris{Alpha,Charlie}}", path({"France", "Paris", "Bravo"}),
            false, "France{Paris{Alpha,Charlie,Bravo}}"},
    AddCase{"SortingSortsTheWholeParentLevel", "France{Paris{A},Lyon{B}}", path({"France", "Brest", "C"}), true,
            "France{Brest{C},Lyon{B},Paris{A}}"},
    AddCase{"CaseMakesSeparateSiblings", "France{Paris{A}}", path({"France", "PARIS", "A"}), false,
            "France{Paris{A},PARIS{A}}"},
    AddCase{"TrailingBlankMakesSeparateSiblings", "France{Paris{A}}", path({"France", "Paris ", "A"}), false,
            "France{Paris{A},Paris {A}}"},
    AddCase{"OneElementFindsRoot", "Spain,France", path({"France"}), true, "Spain,France"},
    AddCase{"OneElementCreatesRoot", "Spain", path({"France"}), true, "France,Spain"},
    AddCase{"EmptyCaptionIsANode", "France{Paris{A}}", path({"France", "", "B"}), true, "France{{B},Paris{A}}"},
    AddCase{"EmptyPathDoesNothing", "France", TStringList{}, true, "France"}
), [](const auto& info) { return std::string(info.param.name); });

// Roots in caption order stay so: a new country moves once to its place,
// and the roots already there are not sorted again.
TEST_F(TreeFuncTest, shouldMoveANewRootOnceToItsPlace)
{
    BuildTree(tree, "Spain{Madrid{X}},France{Paris{A}},Norway{Oslo{B}}");
    // The roots are put in order before the counters are connected, so the signals of this sort
    // are not counted.
    tree.AlphaSort(true);
    int inserted = 0;
    int moved = 0;
    int layouts = 0;
    QObject::connect(&tree, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&tree, &QAbstractItemModel::rowsMoved, [&] { ++moved; });
    QObject::connect(&tree, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });

    AddTreePath(tree, path({"Germany"}), 1, true);

    EXPECT_EQ(TreeString(tree), "France{Paris{A}},Germany,Norway{Oslo{B}},Spain{Madrid{X}}");
    // Germany arrives as one insertion and reaches its place between France and Norway by one
    // move. A full sort would show as a layout change, which makes views rework far more than one
    // row.
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(layouts, 0);
}

TEST_F(TreeFuncTest, shouldGiveDataAndStateImagesOnlyToCreatedNodes)
{
    BuildTree(tree, "France{Paris{Alpha}}");
    // Item counts through the whole tree from the top: France is 0, Paris 1 and Alpha 2.
    TTreeNode* alpha = tree.Item(2);
    alpha->SetData(1);
    // The values 1 and 9 differ from the data 2 passed below and from the state image 3 a created
    // leaf gets, so any overwriting would show.
    alpha->SetStateIndex(9);

    EXPECT_EQ(AddTreePath(tree, path({"France", "Paris", "Alpha"}), 2, true), alpha);
    EXPECT_EQ(alpha->Data().toInt(), 1) << "an existing leaf keeps its data";
    EXPECT_EQ(alpha->StateIndex(), 9) << "an existing node keeps its state image";

    TTreeNode* leaf = AddTreePath(tree, path({"Spain", "Madrid", "Beta"}), 3, false);
    // The data comes from the argument and the state image from the level plus one; for this leaf
    // both happen to be 3. The nodes above it get images 2 and 1 but no data.
    EXPECT_EQ(leaf->Data().toInt(), 3);
    EXPECT_EQ(leaf->StateIndex(), 3);
    EXPECT_EQ(leaf->Parent()->StateIndex(), 2);
    EXPECT_FALSE(leaf->Parent()->HasData());
    EXPECT_EQ(leaf->Parent()->Parent()->StateIndex(), 1);
    EXPECT_FALSE(leaf->Parent()->Parent()->HasData());

    TTreeNode* root = AddTreePath(tree, path({"Italy"}), 4, true);
    EXPECT_EQ(root->Data().toInt(), 4) << "a created one-element path's root carries the data";
    EXPECT_EQ(root->StateIndex(), 1);

    // EnsureTreePath creates Roma as well but takes no data, so even the last node of the path has
    // none.
    EXPECT_EQ(EnsureTreePath(tree, path({"Italy", "Roma"}))->HasData(), false);
}

// minLevel is the lowest level at which a node may be removed; nodes above it stay even when they
// end up empty.
struct RemoveCase {
    const char* name;
    const char* before;
    TStringList path;
    int minLevel;
    const char* after;
};

void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoveTreePathTest : public TreeFuncTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTreePathTest, shouldRemoveLeafAndEmptiedAncestors)
{
    const RemoveCase& c = GetParam();
    BuildTree(tree, c.before);
    RemoveTreePath(tree, c.path, c.minLevel);
    EXPECT_EQ(TreeString(tree), c.after);
}

// With France{Paris{A}}, a minLevel of 1 removes A at level 2 and the emptied Paris at level 1 but
// keeps France at level 0; a minLevel of 2 removes only A. The climb also stops at an ancestor
// that still has other children, and a path that does not exist in full changes nothing, not even
// the part that matches.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveTreePathTest, ::testing::Values(
    RemoveCase{"LeafWithSiblings", "France{Paris{A,B}}", path({"France", "Paris", "A"}), 0, "France{Paris{B}}"},
    RemoveCase{"WholeChain", "France{Paris{A}},Spain{Madrid{X}}", path({"France", "Paris", "A"}), 0,
               "Spain{Madrid{X}}"},
    RemoveCase{"CityWithSiblingCity", "France{Lyon{B},Paris{A}}", path({"France", "Paris", "A"}), 0,
               "France{Lyon{B}}"},
    RemoveCase{"MissingLeafLeavesTree", "France{Paris{A}}", path({"France", "Paris", "Z"}), 0, "France{Paris{A}}"},
    RemoveCase{"MissingCityLeavesTree", "France{Paris{A}}", path({"France", "Lyon", "Z"}), 0, "France{Paris{A}}"},
    RemoveCase{"MissingRootLeavesTree", "France{Paris{A}}", path({"Spain", "Madrid", "X"}), 0, "France{Paris{A}}"},
    RemoveCase{"MinLevelOneKeepsRoot", "France{Paris{A}}", path({"France", "Paris", "A"}), 1, "France"},
    RemoveCase{"MinLevelTwoKeepsCity", "France{Paris{A}}", path({"France", "Paris", "A"}), 2, "France{Paris}"},
    RemoveCase{"LeafAboveMinLevelIsKept", "France{Paris}", path({"France"}), 1, "France{Paris}"},
    RemoveCase{"CreatedNodesAboveMinLevelStay", "France", path({"Spain", "Madrid"}), 2, "France,Spain{Madrid}"},
    RemoveCase{"EmptyPathDoesNothing", "France", TStringList{}, 0, "France"}
), [](const auto& info) { return std::string(info.param.name); });

} // namespace
