#include "app/LevelCounts.h"
#include "app/OnDemandTree.h"
#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "app/FindBar.h"
#include "platform/data/ChangeLog.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/TreeString.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QList<CustomerRow> kCustomers = {
    {1, "Zeta", "Paris", "France"},  {2, "Alpha", "Paris", "France"}, {3, "Beta", "PARIS", "France"},
    {4, "Gamma", "Lyon", "France"},  {5, "Delta", "Paris", "USA"},    {6, "Epsilon", "Lyon", "France"},
    {7, "Omega", "Oslo", "Norway"},
};

// The window reading its tree a level at a time: what it reads when, and
// what it shows of what it has not read.
class OnDemandTreeTest : public ::testing::TestWithParam<DatabaseBackend>, protected FormTestBase {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(GetParam());
        CollectErrors();
    }
    void TearDown() override { EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString(); }

    void Open(const QList<CustomerRow>& rows = kCustomers, const QString& tree = QStringLiteral("on-demand"),
              bool changeLog = false)
    {
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        options.tree = tree;
        CloseForm();
        db = std::make_unique<DatabaseFixture>(rows, options);
        if (changeLog)
            ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        form = std::make_unique<TForm1>();
    }
    // The tree as it holds now, nothing read for it.
    QString TreeAsRead() const { return TreeString(*form->TreeView1->Items()); }
    bool Unread(const QStringList& path) const
    {
        TTreeNode* node = NodeOfPath(*form->TreeView1->Items(), path);
        return node && form->TreeView1->Items()->ChildrenUnread(node);
    }
    QString Tooltip(const QStringList& path) const
    {
        TTreeNode* node = NodeOfPath(*form->TreeView1->Items(), path);
        return node ? form->TreeView1->Items()->data(form->TreeView1->Items()->IndexOf(node), Qt::ToolTipRole).toString()
                    : QStringLiteral("(no node)");
    }
    bool CountsDone() const
    {
        return QTest::qWaitFor([&] { return !form->OnDemand()->Counts().IsCounting(); }, 10000);
    }
};

TEST_P(OnDemandTreeTest, shouldReadTheCountriesAndTheFirstCompanysPathAtOpen)
{
    Open();
    ASSERT_NE(form->OnDemand(), nullptr);
    EXPECT_EQ(TreeAsRead(), "France{Lyon{Epsilon,Gamma},Paris,PARIS},Norway,USA");
    EXPECT_EQ(Selected(), "France/Lyon/Epsilon");
    EXPECT_EQ(form->Table1->GetBookmark(), QVariant(6));
    EXPECT_TRUE(form->DataSource1->Enabled());
    for (const QStringList& path : {QStringList{"France", "Paris"}, QStringList{"Norway"}, QStringList{"USA"}}) {
        EXPECT_TRUE(Unread(path)) << path.join('/').toStdString();
        // An expander shows where the children are not read yet.
        EXPECT_TRUE(form->TreeView1->Items()->hasChildren(form->TreeView1->Items()->IndexOf(Node({path.first()}))));
    }
    // Opening a node in the view reads it, in caption order, with state images.
    form->TreeView1->expand(form->TreeView1->Items()->IndexOf(NodeOfPath(*form->TreeView1->Items(), {"France", "Paris"})));
    EXPECT_EQ(TreeAsRead(), "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS},Norway,USA");
    EXPECT_EQ(NodeOfPath(*form->TreeView1->Items(), {"France", "Paris", "Alpha"})->StateIndex(), 3);
    EXPECT_EQ(NodeOfPath(*form->TreeView1->Items(), {"France", "Paris", "Alpha"})->Data(), QVariant(2));
    // The find says why it cannot work here.
    form->Find()->Open();
    form->Find()->Field()->setText(QStringLiteral("a"));
    EXPECT_TRUE(form->Find()->CountLabel()->text().startsWith(QStringLiteral("Find unavailable"))) << form->Find()->CountLabel()->text().toStdString();
}

// NULL and the empty text make one node at each level, as in the whole tree;
// a leaf shared by records carries the smallest key.
TEST_P(OnDemandTreeTest, shouldMergeNullAndEmptyTextsAndKeepTheSmallestKeyOfASharedLeaf)
{
    DatabaseFixtureOptions options;
    options.backend = GetParam();
    options.tree = QStringLiteral("on-demand");
    options.ddl = QStringLiteral("CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30), City VARCHAR(20), "
                                 "Country VARCHAR(20)); CREATE INDEX i ON CUSTOMER (Country, City, Company);");
    const QList<CustomerRow> rows = {
        {1, "Acme", QString(), QString()},    {2, "Bolt", QStringLiteral(""), QStringLiteral("")},
        {3, "Cord", QStringLiteral(""), QString()}, {9, "Acme", QString(), QStringLiteral("")},
        {5, "Acme", "Oslo", "Norway"},        {4, "Acme", "Oslo", "Norway"},
    };
    db = std::make_unique<DatabaseFixture>(rows, options);
    form = std::make_unique<TForm1>();
    ASSERT_NE(form->OnDemand(), nullptr);
    EXPECT_EQ(Tree(), TreeOfRows(rows));
    EXPECT_EQ(Tree(), "{{Acme,Bolt,Cord}},Norway{Oslo{Acme}}");
    EXPECT_EQ(Node({"", "", "Acme"})->Data().toLongLong(), 1);
    EXPECT_EQ(Node({"Norway", "Oslo", "Acme"})->Data().toLongLong(), 4);
}

// A post under a level not read yet reads it first: the new leaf stands
// among the companies already there, and is selected.
TEST_P(OnDemandTreeTest, shouldReadTheLevelAPostGoesInto)
{
    Open();
    ASSERT_TRUE(Unread({"USA"}));
    form->Table1->Insert();
    form->Table1->FieldByName("CustNo")->SetAsString("20");
    form->Table1->FieldByName("Company")->SetAsString("Bravo");
    form->Table1->FieldByName("City")->SetAsString("Paris");
    form->Table1->FieldByName("Country")->SetAsString("USA");
    form->Table1->Post();
    EXPECT_EQ(TreeAsRead(), "France{Lyon{Epsilon,Gamma},Paris,PARIS},Norway,USA{Paris{Bravo,Delta}}");
    EXPECT_EQ(Selected(), "USA/Paris/Bravo");
    // And an edit that moves it into another level not read.
    form->Table1->Edit();
    form->Table1->FieldByName("City")->SetAsString("Oslo");
    form->Table1->FieldByName("Country")->SetAsString("Norway");
    form->Table1->Post();
    EXPECT_EQ(TreeAsRead(), "France{Lyon{Epsilon,Gamma},Paris,PARIS},Norway{Oslo{Bravo,Omega}},USA{Paris{Delta}}");
    EXPECT_EQ(Selected(), "Norway/Oslo/Bravo");
    EXPECT_EQ(Tree(), TableTree());
}

// Another user's change under a level not read leaves the tree as it is
// (the level is read as it is when opened) and makes its counts again.
TEST_P(OnDemandTreeTest, shouldChangeOnlyTheCountsOfALevelNotRead)
{
    Open(kCustomers, QStringLiteral("on-demand"), true);
    form->Table1->SetFollowIntervals({.pollMs = 20, .wholeTableMs = 200});
    ASSERT_TRUE(CountsDone());
    EXPECT_EQ(Tooltip({"France"}), "5 companies");
    EXPECT_EQ(Tooltip({"USA"}), "1 company");
    db->Insert({9, "Kappa", "Chicago", "USA"});
    db->Insert({10, "Lambda", "Paris", "France"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tooltip({"USA"}) == "2 companies"; }, 10000)) << Tooltip({"USA"}).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tooltip({"France"}) == "6 companies"; }, 10000)) << Tooltip({"France"}).toStdString();
    EXPECT_EQ(TreeAsRead(), "France{Lyon{Epsilon,Gamma},Paris,PARIS},Norway,USA");
    EXPECT_EQ(Tooltip({"France", "Paris"}), "3 companies");
    EXPECT_EQ(Tree(), TableTree());
}

// Another user's changes to records under levels not read, which the tree
// does not hold: the change log's old values say where each was, and only
// the counts of its old and new place change, at once; the tree stays as
// read. Where the log cannot say (its history of the record is gone), the
// counts are made again.
TEST_P(OnDemandTreeTest, shouldMoveOnlyTheCountsOfAChangeUnderALevelNotReadByItsOldValues)
{
    const bool postgres = GetParam() == DatabaseBackend::Postgres;
    for (const bool historyKept : {true, false}) {
        SCOPED_TRACE(historyKept ? "history kept" : "history gone");
        Open(kCustomers, QStringLiteral("on-demand"), true);
        form->Table1->SetFollowIntervals({.pollMs = 20, .wholeTableMs = 200});
        ASSERT_TRUE(CountsDone());
        ASSERT_TRUE(Unread({"France", "Paris"}));
        ASSERT_TRUE(Unread({"USA"}));
        // Whether the counts were being made again whenever the changes were applied.
        QList<bool> countingOnChange;
        QObject::connect(form->OnDemand(), &OnDemandTree::TableChanged, form.get(),
                [&] { countingOnChange << form->OnDemand()->Counts().IsCounting(); });
        db->Execute("BEGIN");
        db->Execute("UPDATE CUSTOMER SET City = 'Boston', Country = 'USA' WHERE CustNo = 2");  // France/Paris to USA
        db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 3");                               // from France/PARIS
        db->Execute("UPDATE CUSTOMER SET Street = 'Rue 1' WHERE CustNo = 1");               // stays in France/Paris
        if (!historyKept) {
            db->Execute(postgres ? "UPDATE customer_changes SET old_values = NULL WHERE \"key\" = 2"
                                 : "DELETE FROM CUSTOMER_CHANGES_VALUES WHERE \"key\" = 2");
        }
        // A change in the level read at open: the tree shows when the round is applied.
        db->Execute("UPDATE CUSTOMER SET Company = 'Gamma2' WHERE CustNo = 4");
        db->Execute("COMMIT");
        ASSERT_TRUE(QTest::qWaitFor([&] { return NodeOfPath(*form->TreeView1->Items(), {"France", "Lyon", "Gamma2"}); }, 10000));
        EXPECT_EQ(TreeAsRead(), "France{Lyon{Epsilon,Gamma2},Paris,PARIS},Norway,USA");
        ASSERT_FALSE(countingOnChange.isEmpty());
        if (historyKept) {
            EXPECT_FALSE(countingOnChange.contains(true));
            EXPECT_FALSE(form->OnDemand()->Counts().IsCounting());
        } else {
            EXPECT_TRUE(countingOnChange.contains(true));
            ASSERT_TRUE(CountsDone());
        }
        EXPECT_EQ(Tooltip({"France"}), "3 companies");
        EXPECT_EQ(Tooltip({"France", "Paris"}), "1 company");
        EXPECT_EQ(Tooltip({"USA"}), "2 companies");
        EXPECT_EQ(form->OnDemand()->Counts().Of({"USA", "Boston"}).count, 1);
        // Opened, each level shows what the table holds (PARIS, found empty, goes).
        EXPECT_TRUE(QTest::qWaitFor([&] { return Tree() == TableTree(); }, 5000))
            << Tree().toStdString() << "\n" << TableTree().toStdString();
    }
}

// Until a group is counted its size is a guess and says so.
TEST_P(OnDemandTreeTest, shouldSayAboutUntilAGroupIsCounted)
{
    LevelCounts::SetSliceMs(0);  // a statement a turn
    Open();
    const QString first = Tooltip({"USA"});
    EXPECT_TRUE(first.startsWith(QStringLiteral("about "))) << first.toStdString();
    // Read whole, a level counts its own leaves at once.
    EXPECT_EQ(Tooltip({"France", "Lyon"}), "2 companies");
    ASSERT_TRUE(CountsDone());
    LevelCounts::SetSliceMs(8);
    EXPECT_EQ(Tooltip({"USA"}), "1 company");
    EXPECT_EQ(Tooltip({"France", "PARIS"}), "1 company");
    EXPECT_EQ(Tooltip({"France"}), "5 companies");
}

// A country another user emptied goes when it is opened.
TEST_P(OnDemandTreeTest, shouldDropALevelFoundEmptyWhenOpened)
{
    Open();
    db->Execute(QStringLiteral("DELETE FROM CUSTOMER WHERE CustNo = 7"));
    form->TreeView1->expand(form->TreeView1->Items()->IndexOf(Node({"Norway"})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !NodeOfPath(*form->TreeView1->Items(), {"Norway"}); }, 5000));
    EXPECT_EQ(Tree(), TableTree());
}

// The mode: the alias's tree= forces one; without it the table's size by
// the database's estimate decides; without the index the tree is read
// whole and the title says why.
TEST_P(OnDemandTreeTest, shouldChooseTheModeByTheAliasThenBySizeAndNeedTheIndex)
{
    Open(kCustomers, QStringLiteral("whole"));
    EXPECT_EQ(form->OnDemand(), nullptr);
    Open(kCustomers, QString());
    EXPECT_EQ(form->OnDemand(), nullptr);
    if (GetParam() == DatabaseBackend::Sqlite) {
        // Row ids that span more than the limit: a table that size to the estimate.
        QList<CustomerRow> spread = kCustomers;
        spread << CustomerRow{OnDemandTree::kOnDemandFrom + 10, "Last", "Oslo", "Norway"};
        Open(spread, QString());
        EXPECT_NE(form->OnDemand(), nullptr);
        Open(spread, QStringLiteral("whole"));
        EXPECT_EQ(form->OnDemand(), nullptr);
    }

    DatabaseFixtureOptions options;
    options.backend = GetParam();
    options.tree = QStringLiteral("on-demand");
    options.ddl = QStringLiteral("CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                                 "City VARCHAR(20), Country VARCHAR(20));");
    CloseForm();
    db = std::make_unique<DatabaseFixture>(kCustomers, options);
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->OnDemand(), nullptr);
    EXPECT_EQ(Tree(), TableTree());
    EXPECT_TRUE(form->Caption().contains(QStringLiteral("read whole: table ")));
    EXPECT_TRUE(form->Caption().contains(QStringLiteral(" has no index on (")));
}

INSTANTIATE_TEST_SUITE_P(Backends, OnDemandTreeTest, AllBackends(), BackendName);

} // namespace
