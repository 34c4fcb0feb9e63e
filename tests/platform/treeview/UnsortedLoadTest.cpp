#include "app/TreeFunc.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"
#include "support/TreeString.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A tree loaded with its leaf levels in no particular order, as the window's
// build loads it, shown in a view: whatever looks at a level first (a view,
// a node, a change) finds it in caption order.
class UnsortedLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        TTreeNodes& items = *view.Items();
        tester = std::make_unique<QAbstractItemModelTester>(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
        items.BeginLoad();
        TTreeNode* france = items.AddChild(nullptr, "France");
        TTreeNode* lyon = items.AddChild(france, "Lyon");
        for (const char* company : {"Zeta", "alpha", "Beta", "Alpha", "gamma"})
            items.AddChildObject(lyon, company, QString(company));
        items.LeaveUnsorted(lyon);
        TTreeNode* paris = items.AddChild(france, "Paris");
        for (const char* company : {"Omega", "Delta", "delta"})
            items.AddChildObject(paris, company, QString(company));
        items.LeaveUnsorted(paris);
        items.EndLoad();
        view.resize(200, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    TTreeNode* City(const QString& name) { return FindChildByText(&view, view.Items()->GetFirstNode(), name); }

    TTreeView view;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(UnsortedLoadTest, shouldShowEveryLevelInCaptionOrderWhenFirstLookedAt)
{
    view.expandAll();
    QCoreApplication::processEvents();
    const QModelIndex lyon = view.Items()->IndexOf(City("Lyon"));
    QStringList shown;
    for (int row = 0; row < view.Items()->rowCount(lyon); ++row)
        shown << view.Items()->index(row, 0, lyon).data().toString();
    EXPECT_EQ(shown, (QStringList{"alpha", "Alpha", "Beta", "gamma", "Zeta"}));
    EXPECT_EQ(TreeString(*view.Items()), "France{Lyon{alpha,Alpha,Beta,gamma,Zeta},Paris{delta,Delta,Omega}}");
}

struct UnseenChange {
    const char* name;
    std::function<void(UnsortedLoadTest&, TTreeView&)> apply;
    const char* tree;
};

class UnsortedLoadChangeTest : public UnsortedLoadTest, public ::testing::WithParamInterface<UnseenChange> {};

// A change to a level nobody has looked at yet acts on the node it names and
// leaves the level sorted.
TEST_P(UnsortedLoadChangeTest, shouldChangeAnUnseenLevelInPlace)
{
    GetParam().apply(*this, view);
    QCoreApplication::processEvents();
    EXPECT_EQ(TreeString(*view.Items()), GetParam().tree);
    for (TTreeNode* node = view.Items()->GetFirstNode(); node; node = node->GetNext()) {
        if (node->HasData()) {
            EXPECT_EQ(node->Data().toString(), node->Text()) << "each leaf keeps its own data";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, UnsortedLoadChangeTest,
    ::testing::Values(
        UnseenChange{"DeleteALeaf",
                     [](UnsortedLoadTest&, TTreeView& v) { RemoveTreePath(&v, {"France", "Lyon", "Beta"}, 0); },
                     "France{Lyon{alpha,Alpha,gamma,Zeta},Paris{delta,Delta,Omega}}"},
        UnseenChange{"AddALeafSorted",
                     [](UnsortedLoadTest&, TTreeView& v) { AddTreePath(&v, {"France", "Paris", "Echo"}, QString("Echo"), true); },
                     "France{Lyon{alpha,Alpha,Beta,gamma,Zeta},Paris{delta,Delta,Echo,Omega}}"},
        UnseenChange{"SelectALeaf",
                     [](UnsortedLoadTest&, TTreeView& v) {
                         v.SetSelected(FindChildByText(&v, FindChildByText(&v, v.Items()->GetFirstNode(), "Paris"), "Omega"));
                         EXPECT_EQ(v.currentIndex().data().toString(), "Omega");
                         EXPECT_EQ(v.currentIndex().row(), 2);
                     },
                     "France{Lyon{alpha,Alpha,Beta,gamma,Zeta},Paris{delta,Delta,Omega}}"}),
    [](const ::testing::TestParamInfo<UnseenChange>& info) { return std::string(info.param.name); });

// While the program is idle, the levels nobody has looked at are sorted a
// slice at a time, without a word to the views (nobody knows their rows),
// and changes in between (a level removed before its turn, a level looked
// at) are taken in stride.
TEST(UnsortedLoadWhileIdle, shouldSortEveryUnseenLevelSilentlyAndSurviveChangesInBetween)
{
    CaptionOrder::SetLocale(QLocale::c());
    TTreeNodes items;  // no model tester: it would look at every level at once
    items.BeginLoad();
    TTreeNode* country = items.AddChild(nullptr, "Country");
    for (int city = 0; city < 300; ++city) {
        TTreeNode* node = items.AddChild(country, QString("City %1").arg(city, 3, 10, QChar('0')));
        for (int company = 0; company < 200; ++company)
            items.AddChildObject(node, QString("Company %1").arg((company * 7919 + city) % 1000), city * 1000 + company);
        items.LeaveUnsorted(node);
    }
    items.EndLoad();
    const QString expected = [&] {
        TTreeNodes reference;
        for (int city = 0; city < 300; ++city) {
            if (city == 7)
                continue;
            for (int company = 0; company < 200; ++company)
                AddTreePath(reference, {"Country", QString("City %1").arg(city, 3, 10, QChar('0')),
                                        QString("Company %1").arg((company * 7919 + city) % 1000)},
                            city * 1000 + company, false);
        }
        reference.AlphaSort(true);
        return TreeString(reference);
    }();

    QSignalSpy layouts(&items, &QAbstractItemModel::layoutChanged);
    QSignalSpy moves(&items, &QAbstractItemModel::rowsMoved);
    items.SetPrepareWhenIdle(true);
    ASSERT_EQ(items.UnseenLevels(), 300);
    items.Delete(country->Item(7));       // a level before its turn
    country->Item(200)->GetFirstChild();  // a level looked at
    EXPECT_EQ(items.UnseenLevels(), 298);
    int turns = 0;
    while (items.UnseenLevels() > 0 && turns++ < 10000)
        QCoreApplication::processEvents();
    EXPECT_EQ(items.UnseenLevels(), 0);
    EXPECT_EQ(layouts.size(), 0);
    EXPECT_EQ(moves.size(), 0);
    EXPECT_EQ(TreeString(items), expected);
}

// A level too large for one idle turn has its collation keys made over
// several turns; whatever happens to it meanwhile (looked at, deleted, the
// whole tree loaded again), the tree ends sorted and nothing stale is used.
TEST(UnsortedLoadWhileIdle, shouldSortALargeLevelOverSeveralTurnsWhateverHappensMeanwhile)
{
    CaptionOrder::SetLocale(QLocale::c());
    enum class Meanwhile { Nothing, LookedAt, Deleted, LoadedAgain };
    for (Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::LookedAt, Meanwhile::Deleted, Meanwhile::LoadedAgain}) {
        SCOPED_TRACE(int(meanwhile));
        TTreeNodes items;
        auto load = [&items] {
            items.BeginLoad();
            TTreeNode* city = items.AddChild(items.AddChild(nullptr, "Country"), "City");
            for (int company = 0; company < 20000; ++company)
                items.AddChildObject(city, QString("Company %1").arg((company * 7919) % 20000), company);
            items.LeaveUnsorted(city);
            items.EndLoad();
        };
        load();
        QSignalSpy layouts(&items, &QAbstractItemModel::layoutChanged);
        items.SetPrepareWhenIdle(true);
        QCoreApplication::processEvents();  // the keys are under way
        TTreeNode* city = items.GetFirstNode()->GetFirstChild();
        if (meanwhile == Meanwhile::LookedAt)
            city->GetFirstChild();
        else if (meanwhile == Meanwhile::Deleted)
            items.Delete(city);
        else if (meanwhile == Meanwhile::LoadedAgain)
            load();
        for (int turn = 0; turn < 100000 && items.UnseenLevels() > 0; ++turn)
            QCoreApplication::processEvents();
        EXPECT_EQ(items.UnseenLevels(), 0);
        EXPECT_EQ(layouts.size(), 0);
        city = items.GetFirstNode()->GetFirstChild();
        if (meanwhile == Meanwhile::Deleted) {
            EXPECT_EQ(city, nullptr);
            continue;
        }
        ASSERT_EQ(city->Count(), 20000);
        for (int row = 1; row < city->Count(); ++row)
            ASSERT_LT(CaptionOrder::Current().Compare(city->Item(row - 1)->Text(), city->Item(row)->Text()), 0) << row;
        for (int row = 0; row < city->Count(); row += 997)
            EXPECT_EQ(city->Item(row)->Data().toInt() * 7919 % 20000, city->Item(row)->Text().mid(8).toInt());
    }
}

// Sorted while idle, a large level ends in the order a first look gives it:
// captions that differ only in case or accents, and equal ones, included.
TEST(UnsortedLoadWhileIdle, shouldSortALargeLevelInTheOrderAFirstLookGives)
{
    CaptionOrder::SetLocale(QLocale::c());
    const QStringList bases{"élan", "Elan", "ELAN", "elan", "Élan", "e lan", "Zürich", "zurich", "Zurich", "ZÜRICH"};
    auto load = [&bases](TTreeNodes& items) {
        items.BeginLoad();
        TTreeNode* city = items.AddChild(items.AddChild(nullptr, "Country"), "City");
        for (int company = 0; company < 30000; ++company) {
            const int shuffled = (company * 7919) % 30000;
            QString caption = bases[shuffled % bases.size()];
            if (shuffled % 7 != 0)
                caption += QString::number(shuffled % 40);
            items.AddChildObject(city, caption, company);
        }
        items.LeaveUnsorted(city);
        items.EndLoad();
        return city;
    };
    TTreeNodes idle;
    load(idle);
    idle.SetPrepareWhenIdle(true);
    for (int turn = 0; turn < 100000 && idle.UnseenLevels() > 0; ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(idle.UnseenLevels(), 0);
    TTreeNodes looked;
    TTreeNode* lookedCity = load(looked);
    lookedCity->GetFirstChild();  // sorts it at once
    const TTreeNode* idleCity = idle.GetFirstNode()->GetFirstChild();
    ASSERT_EQ(idleCity->Count(), lookedCity->Count());
    for (int row = 0; row < idleCity->Count(); ++row) {
        ASSERT_EQ(idleCity->Item(row)->Text(), lookedCity->Item(row)->Text()) << row;
        ASSERT_EQ(idleCity->Item(row)->Data(), lookedCity->Item(row)->Data()) << row;
    }
}

} // namespace
