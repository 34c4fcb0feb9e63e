#include "app/LevelCounts.h"
#include "app/OnDemandTree.h"
#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/TTable.h"
#include "platform/gui/MessageDialog.h"
#include "platform/gui/TApplication.h"
#include "platform/tree/CaptionOrder.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/ScopedEnvironment.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>

namespace {

const QList<CustomerRow> kCustomers = {
    {1, "Zeta", "Paris", "France"},   {2, "Alpha", "Paris", "France"}, {3, "Beta", "PARIS", "France"},
    {4, "Gamma", "Lyon", "France"},   {5, "Delta", "Paris", "USA"},    {6, "Epsilon", "Lyon", "France"},
    {7, "Omega", "Oslo", "Norway"},
};

// The window on a customer table that another user (the fixture's own
// connection, or the database's shell) changes meanwhile, on each backend.
class Unit1FollowBase : public ::testing::Test, protected FormTestBase {
protected:
    virtual DatabaseBackend Backend() const = 0;
    virtual TreeMode Mode() const { return TreeMode::Whole; }
    bool OnPostgres() const { return Backend() == DatabaseBackend::Postgres; }

    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(Backend());
        CollectErrors();
    }
    void TearDown() override
    {
        form.reset();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }

    // The table with its change log, added as tools/demo-db or an
    // administrator adds it, unless changeLog is false.
    void Open(bool changeLog = true, const QList<CustomerRow>& rows = kCustomers, const QStringList& aliasLines = {})
    {
        CloseForm();
        DatabaseFixtureOptions options;
        options.backend = Backend();
        options.tree = BackendAndMode{Backend(), Mode()}.TreeSetting();
        db = std::make_unique<DatabaseFixture>(rows, options);
        if (!aliasLines.isEmpty())
            db->WriteAliases(aliasLines);
        if (changeLog)
            ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        // A server counts written rows some seconds late: those of the
        // fixture are in before the window looks.
        OtherUserDone();
        form = std::make_unique<TForm1>();
        // Quick looks, so that the waits below end soon.
        form->Table1->SetFollowIntervals({.pollMs = 20, .wholeTableMs = 200});
        // Read on demand, every level is opened first (unless a test asks
        // otherwise): what follows is applied to the levels read, as to the
        // whole tree.
        if (openEveryLevel)
            ReadWholeTree();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Without a change log the window learns of a server's changes from its
    // statistics, which count a connection's rows up to some seconds after
    // the commit; the other user's are counted now.
    void OtherUserDone() const
    {
        if (OnPostgres())
            db->Execute("SELECT pg_stat_force_next_flush()");
    }

    // Waits (bounded) until the tree shows what the table holds.
    bool TreeFollowsTable(int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return Tree() == TableTree(); }, timeoutMs);
    }
    bool Expanded(const TStringList& path) const
    {
        TTreeNode* node = Node(path);
        return node && form->TreeView1->isExpanded(form->TreeView1->Items()->IndexOf(node));
    }

    bool openEveryLevel = true;
};

class Unit1FollowTest : public Unit1FollowBase, public ::testing::WithParamInterface<BackendAndMode> {
protected:
    DatabaseBackend Backend() const override { return GetParam(); }
    TreeMode Mode() const override { return GetParam().mode; }
};

struct ExternalChange {
    const char* name;
    QStringList statements;  // run by the other user, in one transaction
    const char* tree;        // the whole tree afterwards
};

class Unit1FollowChangeTest : public Unit1FollowBase,
                              public ::testing::WithParamInterface<std::tuple<BackendAndMode, ExternalChange>> {
protected:
    DatabaseBackend Backend() const override { return std::get<0>(GetParam()); }
    TreeMode Mode() const override { return std::get<0>(GetParam()).mode; }
    const ExternalChange& Change() const { return std::get<1>(GetParam()); }
};

TEST_P(Unit1FollowChangeTest, shouldShowAnotherUsersCommitInTheTree)
{
    // Read on demand, also with the levels only the open read (France and
    // its Lyon): a change under a level not read is seen once it is opened.
    std::vector<bool> everyLevel{true};
    if (Mode() == TreeMode::OnDemand)
        everyLevel.push_back(false);
    for (const bool opened : everyLevel) {
        SCOPED_TRACE(opened ? "every level read" : "levels as the open read them");
        openEveryLevel = opened;
        // Given the window on a table with a change log (read on demand,
        // its counts made: what is checked here is how they follow)
        Open();
        if (Mode() == TreeMode::OnDemand)
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form->OnDemand()->Counts().IsCounting(); }, 10000));
        // When another user commits
        db->Execute("BEGIN");
        for (const QString& statement : Change().statements)
            db->Execute(statement);
        db->Execute("COMMIT");
        // Then the tree shows it, and only what the table holds
        const std::string before = TreeString(*form->TreeView1->Items()).toStdString();
        ASSERT_TRUE(TreeFollowsTable()) << before << "\n" << Tree().toStdString() << "\n" << TableTree().toStdString();
        EXPECT_EQ(Tree(), Change().tree);
        for (int i = 0; i < form->TreeView1->Items()->Count(); ++i) {
            TTreeNode* node = form->TreeView1->Items()->Item(i);
            EXPECT_EQ(node->StateIndex(), node->Level() + 1) << node->Text().toStdString();
        }
        // Read on demand, the counts of countries and cities follow too
        // (once the window has applied the commit: reading the tree above
        // may have shown it first).
        if (Mode() == TreeMode::OnDemand) {
            const LevelCounts& counts = form->OnDemand()->Counts();
            QString wrong;
            auto countsRight = [&] {
                wrong.clear();
                for (int i = 0; i < form->TreeView1->Items()->Count(); ++i) {
                    TTreeNode* node = form->TreeView1->Items()->Item(i);
                    if (node->HasData())
                        continue;
                    const TStringList path = PathOf(node);
                    const QVariantList params = path.size() == 1 ? QVariantList{path[0]} : QVariantList{path[0], path[1]};
                    const qint64 inTable =
                        db->Scalar(path.size() == 1 ? "SELECT count(*) FROM CUSTOMER WHERE Country = ?"
                                                    : "SELECT count(*) FROM CUSTOMER WHERE Country = ? AND City = ?",
                                   params)
                            .toLongLong();
                    const LevelCounts::Figure figure = counts.Of(path);
                    if (!figure.exact || figure.count != inTable)
                        wrong += QStringLiteral("%1: %2%3 counted, %4 in the table; ")
                                     .arg(path.join('/'), figure.exact ? "" : "about ")
                                     .arg(figure.count)
                                     .arg(inTable);
                }
                return wrong.isEmpty();
            };
            EXPECT_TRUE(QTest::qWaitFor(countsRight, 10000)) << wrong.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Unit1FollowChangeTest,
    ::testing::Combine(AllBackendsAndModes(), ::testing::Values(
        ExternalChange{"InsertIntoCity", {"INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (9, 'Beta', 'Lyon', 'France')"},
                       "France{Lyon{Beta,Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"InsertWithNewCountry", {"INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (9, 'Kappa', 'Bergen', 'Denmark')"},
                       "Denmark{Bergen{Kappa}},France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"MoveToAnotherCity", {"UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 2"},
                       "France{Lyon{Alpha,Epsilon,Gamma},Paris{Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"Rename", {"UPDATE CUSTOMER SET Company = 'Aleph' WHERE CustNo = 1"},
                       "France{Lyon{Epsilon,Gamma},Paris{Aleph,Alpha},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"ChangeOutsideThePath", {"UPDATE CUSTOMER SET Street = 'Rue 1' WHERE CustNo = 2"},
                       "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"NewKey", {"UPDATE CUSTOMER SET CustNo = 20, Company = 'Alpha2' WHERE CustNo = 2"},
                       "France{Lyon{Epsilon,Gamma},Paris{Alpha2,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"Delete", {"DELETE FROM CUSTOMER WHERE CustNo = 2"},
                       "France{Lyon{Epsilon,Gamma},Paris{Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"DeleteLastCompanyOfCity", {"DELETE FROM CUSTOMER WHERE CustNo = 3"},
                       "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"DeleteLastCompanyOfCountry", {"DELETE FROM CUSTOMER WHERE CustNo = 7"},
                       "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},USA{Paris{Delta}}"},
        ExternalChange{"InsertThenDeleteInOneTransaction",
                       {"INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (9, 'Kappa', 'Bergen', 'Denmark')",
                        "DELETE FROM CUSTOMER WHERE CustNo = 9"},
                       "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ExternalChange{"SwapPlaces",
                       {"UPDATE CUSTOMER SET City = 'Tmp' WHERE CustNo = 4",
                        "UPDATE CUSTOMER SET Company = 'Gamma', City = 'Lyon' WHERE CustNo = 6",
                        "UPDATE CUSTOMER SET Company = 'Epsilon', City = 'Lyon' WHERE CustNo = 4"},
                       "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"})),
    [](const ::testing::TestParamInfo<std::tuple<BackendAndMode, ExternalChange>>& info) {
        return BackendAndModeName(::testing::TestParamInfo<BackendAndMode>(std::get<0>(info.param), 0)) + "_"
             + std::get<1>(info.param).name;
    });

TEST_P(Unit1FollowTest, shouldFollowTheSqliteShellInAnotherProcess)
{
    if (OnPostgres())
        GTEST_SKIP() << "the sqlite3 shell writes SQLite files; on a server psql is the other process "
                        "(shouldFollowPsqlInAnotherProcess)";
    Open();
    QProcess shell;
    shell.start("sqlite3", {db->DatabasePath(),
                            "UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 4; "
                            "INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (10, 'Iota', 'Oslo', 'Norway');"});
    ASSERT_TRUE(shell.waitForFinished(10000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

    ASSERT_TRUE(TreeFollowsTable()) << Tree().toStdString();
    EXPECT_EQ(Tree(), "France{Lyon{Epsilon},Nice{Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Iota,Omega}},USA{Paris{Delta}}");
}

TEST_P(Unit1FollowTest, shouldFollowPsqlInAnotherProcess)
{
    if (!OnPostgres())
        GTEST_SKIP() << "psql writes to a server; for SQLite the other process is the sqlite3 shell "
                        "(shouldFollowTheSqliteShellInAnotherProcess)";
    const QString psql = QStandardPaths::findExecutable("psql");
    if (psql.isEmpty())
        GTEST_SKIP() << "psql is not installed";
    Open();
    QProcess shell;
    shell.start(psql, {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
                       QStringLiteral("SET search_path TO %1; "
                                      "UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 4; "
                                      "INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (10, 'Iota', 'Oslo', 'Norway');")
                           .arg(db->Schema()),
                       QString::fromLocal8Bit(qgetenv("CUSTOMER_TREE_TEST_POSTGRES"))});
    ASSERT_TRUE(shell.waitForFinished(10000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

    ASSERT_TRUE(TreeFollowsTable()) << Tree().toStdString();
    EXPECT_EQ(Tree(), "France{Lyon{Epsilon},Nice{Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Iota,Omega}},USA{Paris{Delta}}");
}

// The server restarted, or an administrator ended the window's session:
// nothing to see for the user but a tree that catches up once the window
// has connected again by itself.
TEST_P(Unit1FollowTest, shouldCatchUpAfterTheServerConnectionIsLost)
{
    if (!OnPostgres())
        GTEST_SKIP() << "an SQLite file has no server connection to lose";
    Open(true, kCustomers, {QStringLiteral("application_name=window-%1").arg(QCoreApplication::applicationPid())});
    Select({"France", "Paris", "Alpha"});
    ASSERT_TRUE(db->Scalar("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                           "WHERE application_name = ?",
                           {QStringLiteral("window-%1").arg(QCoreApplication::applicationPid())})
                    .toBool());

    db->Execute("UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 2");
    db->Insert({9, "Kappa", "Bergen", "Norway"});

    ASSERT_TRUE(TreeFollowsTable(20000)) << Tree().toStdString();
    EXPECT_EQ(Selected(), "France/Lyon/Alpha");
    EXPECT_EQ(form->DBEdit3->text(), "Lyon");
}

// A window whose connection is made again in plain text, where it had TLS,
// says so from then on.
TEST_P(Unit1FollowTest, shouldSayInTheTitleWhenAConnectionMadeAgainIsNoLongerEncrypted)
{
    if (!OnPostgres())
        GTEST_SKIP() << "an SQLite file has no server connection to lose";
    if (DatabaseFixture::TcpHost().isEmpty())
        GTEST_SKIP() << "the test server listens on no TCP port (scripts/pg-sandbox run --tcp)";
    Open(true);
    const QString role = db->Schema() + QStringLiteral("_tcp");
    const QStringList lines = db->TcpAliasLines(role);
    db->Execute(QStringLiteral("GRANT SELECT ON customer_changes TO %1").arg(role));
    db->WriteAliasesText((QStringList{QStringLiteral("[DBDEMOS]")} + lines).join(u'\n').toUtf8() + '\n');
    const ScopedEnvironment password("PGPASSWORD", QByteArray(DatabaseFixture::kTcpPassword));
    form.reset();
    form = std::make_unique<TForm1>();
    ASSERT_EQ(form->Caption(), "Form1") << "TLS at first";
    ReadWholeTree();  // read on demand: the levels are read before the cut

    // From now on the server takes the role over plain TCP only, as a server
    // restarted without TLS would; the window's connection is cut.
    db->Execute(QStringLiteral("GRANT tls_refused TO %1").arg(role));
    ASSERT_TRUE(db->Scalar("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity WHERE usename = ?",
                           {role})
                    .toBool());
    db->Insert({9, "Kappa", "Bergen", "Norway"});

    ASSERT_TRUE(TreeFollowsTable(20000)) << Tree().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Caption().startsWith(QStringLiteral("Form1 (not encrypted: ")); }, 5000))
        << form->Caption().toStdString();
}

TEST_P(Unit1FollowTest, shouldKeepExpansionScrollAndSelection)
{
    // Given a window scrolled down, with Norway/Oslo/Omega selected
    QList<CustomerRow> rows = kCustomers;
    for (int i = 0; i < 60; ++i)
        rows << CustomerRow{100 + i, QStringLiteral("Company %1").arg(i, 2, 10, QChar('0')), "Lyon", "France"};
    Open(true, rows);
    form->TreeView1->expandAll();
    Select({"Norway", "Oslo", "Omega"});
    form->TreeView1->collapse(form->TreeView1->Items()->IndexOf(Node({"USA"})));
    QApplication::processEvents();
    const int scroll = form->TreeView1->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // When another user adds a company in a city above the view, and moves one
    db->Insert({200, "Aaa", "Lyon", "France"});
    db->Execute("UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 1");
    ASSERT_TRUE(TreeFollowsTable()) << Tree().toStdString();
    QApplication::processEvents();

    // Then the view is as the user left it
    EXPECT_EQ(Selected(), "Norway/Oslo/Omega");
    EXPECT_EQ(form->Table1->FieldByName("CustNo")->AsString(), "7");
    EXPECT_TRUE(Expanded({"France"}));
    EXPECT_TRUE(Expanded({"France", "Lyon"}));
    EXPECT_TRUE(Expanded({"France", "Paris"}));
    EXPECT_FALSE(Expanded({"USA"}));
    EXPECT_EQ(form->TreeView1->verticalScrollBar()->value(), scroll);
}

TEST_P(Unit1FollowTest, shouldShowNewValuesOfTheBrowsedRecord)
{
    Open();
    Select({"France", "Paris", "Alpha"});
    db->Execute("UPDATE CUSTOMER SET Company = 'Aleph', City = 'Lyon' WHERE CustNo = 2");

    ASSERT_TRUE(TreeFollowsTable());
    EXPECT_EQ(Selected(), "France/Lyon/Aleph");
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_EQ(form->DBEdit2->text(), "Aleph");
    EXPECT_EQ(form->DBEdit3->text(), "Lyon");
}

TEST_P(Unit1FollowTest, shouldSwitchEditorOffWhenTheBrowsedRecordIsDeleted)
{
    Open();
    Select({"France", "PARIS", "Beta"});
    db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 3");

    ASSERT_TRUE(TreeFollowsTable());
    EXPECT_EQ(form->TreeView1->Selected(), nullptr);
    EXPECT_FALSE(form->DataSource1->Enabled());
    EXPECT_EQ(form->DBEdit2->text(), "");
}

TEST_P(Unit1FollowTest, shouldKeepTypingAndRefusePostWhenTheEditedRecordIsChanged)
{
    // Given the user typing into the record of Alpha
    Open();
    Select({"France", "Paris", "Alpha"});
    form->Table1->Edit();
    form->DBEdit2->setFocus();
    form->DBEdit2->selectAll();
    QTest::keyClicks(form->DBEdit2, "Typed");

    // When another user moves that record
    db->Execute("UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 2");

    // Then the tree shows their version, the typing stays, and a notice says why
    ASSERT_TRUE(TreeFollowsTable());
    EXPECT_EQ(Selected(), "France/Lyon/Alpha");
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit2->text(), "Typed");
    EXPECT_EQ(form->DBEdit3->text(), "Paris");
    ASSERT_TRUE(form->ChangeNotice()->isVisible());
    EXPECT_TRUE(form->ChangeNotice()->text().contains("changed this record"));

    // And a post is refused with the conflict message
    try {
        form->Table1->Post();
        FAIL() << "the post went through";
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.Message().contains("changed or deleted by another user")) << error.Message().toStdString();
    }
    EXPECT_EQ(db->Rows()[1], (CustomerRow{2, "Alpha", "Lyon", "France"}));

    // And Cancel shows their version, which the tree shows too
    form->Table1->Cancel();
    EXPECT_EQ(form->DBEdit2->text(), "Alpha");
    EXPECT_EQ(form->DBEdit3->text(), "Lyon");
    EXPECT_EQ(Tree(), TableTree());
    EXPECT_EQ(Selected(), "France/Lyon/Alpha");
}

// The other user is another window: its post goes through the table as this
// window's own would, on its own connection.
TEST_P(Unit1FollowTest, shouldTellTheUserWhenAnotherWindowPostsTheEditedRecord)
{
    // Given the user typing into the City of Alpha
    Open();
    Select({"France", "Paris", "Alpha"});
    form->Table1->Edit();
    form->DBEdit3->setFocus();
    form->DBEdit3->selectAll();
    QTest::keyClicks(form->DBEdit3, "Typed");

    // When another window renames that record and posts
    TTable other;
    other.setObjectName("Table1");
    other.SetDatabaseName(db->Alias());
    other.SetTableName("CUSTOMER.DB");
    other.Open();
    other.GotoBookmark(qint64(2));
    other.Edit();
    other.FieldByName("Company")->SetAsString("Aleph");
    other.Post();
    other.Close();

    // Then the tree shows the new name, the typing stays, and the notice says why
    ASSERT_TRUE(TreeFollowsTable());
    EXPECT_EQ(Selected(), "France/Paris/Aleph");
    EXPECT_EQ(form->DBEdit3->text(), "Typed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ChangeNotice()->isVisible(); }, 2000));
    EXPECT_TRUE(form->ChangeNotice()->text().contains("changed this record"));
}

// Without a change log the window reads the whole table again: which record
// changed is not reported, yet the user editing one hears of it at once.
TEST_P(Unit1FollowTest, shouldTellTheUserOfAChangeToTheEditedRecordWithoutAChangeLog)
{
    const struct {
        const char* name;
        const char* statement;  // the other user's
        const char* notice;     // part of the notice; null: none
    } cases[] = {
        {"the edited record changed", "UPDATE CUSTOMER SET Company = 'Aleph' WHERE CustNo = 2", "changed this record"},
        {"the edited record deleted", "DELETE FROM CUSTOMER WHERE CustNo = 2", "deleted this record"},
        {"another record changed", "UPDATE CUSTOMER SET Company = 'Zed' WHERE CustNo = 1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(false);
        Select({"France", "Paris", "Alpha"});
        form->Table1->Edit();
        form->DBEdit3->setFocus();
        form->DBEdit3->selectAll();
        QTest::keyClicks(form->DBEdit3, "Typed");

        db->Execute(c.statement);
        OtherUserDone();

        ASSERT_TRUE(TreeFollowsTable());
        EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
        EXPECT_EQ(form->DBEdit3->text(), "Typed");
        if (c.notice) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->ChangeNotice()->isVisible(); }, 2000));
            EXPECT_TRUE(form->ChangeNotice()->text().contains(c.notice));
        } else {
            // The reading that showed the change is over, with what it left
            // to do afterwards, and so is one more look at the table (as the
            // next poll takes): none of them tells.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form->IsReloading(); }, 10000));
            QApplication::processEvents();
            form->Table1->CheckForChanges();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form->IsReloading(); }, 10000));
            EXPECT_FALSE(form->ChangeNotice()->isVisible());
        }
        form->Table1->Cancel();
    }
}

TEST_P(Unit1FollowTest, shouldEndEditOfARecordAnotherUserDeletedWithTheEditorOff)
{
    Open();
    Select({"France", "PARIS", "Beta"});
    form->Table1->Edit();
    QTest::keyClicks(form->DBEdit2, "x");
    db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 3");

    ASSERT_TRUE(TreeFollowsTable());
    EXPECT_TRUE(form->DataSource1->Enabled()) << "the edit goes on";
    EXPECT_EQ(form->DBEdit2->text(), "Betax");
    EXPECT_TRUE(form->ChangeNotice()->text().contains("deleted this record"));
    EXPECT_THROW(form->Table1->Post(), EDatabaseError);

    form->Table1->Cancel();
    EXPECT_EQ(form->TreeView1->Selected(), nullptr);
    EXPECT_FALSE(form->DataSource1->Enabled());
}

TEST_P(Unit1FollowTest, shouldNotApplyOwnPostsTwice)
{
    // Given the user's own post, and then another user's change
    Open();
    Select({"France", "Paris", "Alpha"});
    form->Table1->Edit();
    form->Table1->FieldByName("City")->SetAsString("Lyon");
    form->Table1->Post();
    const TTreeNode* ownLeaf = Node({"France", "Lyon", "Alpha"});
    db->Insert({9, "Kappa", "Oslo", "Norway"});

    ASSERT_TRUE(TreeFollowsTable());
    // Then the own post's leaf is the same node, still selected
    EXPECT_EQ(Node({"France", "Lyon", "Alpha"}), ownLeaf);
    EXPECT_EQ(Selected(), "France/Lyon/Alpha");
}

TEST_P(Unit1FollowTest, shouldApplyABurstOfChanges)
{
    QList<CustomerRow> rows;
    for (int i = 1; i <= 500; ++i)
        rows << CustomerRow{i, QStringLiteral("C%1").arg(i), QStringLiteral("City%1").arg(i % 17), QStringLiteral("Land%1").arg(i % 5)};
    Open(true, rows);
    db->Execute("BEGIN");
    for (int i = 501; i <= 2500; ++i)
        db->Insert({i, QStringLiteral("C%1").arg(i), QStringLiteral("City%1").arg(i % 23), QStringLiteral("Land%1").arg(i % 7)});
    db->Execute("UPDATE CUSTOMER SET City = City || 'x' WHERE CustNo % 3 = 0");
    db->Execute("DELETE FROM CUSTOMER WHERE CustNo % 5 = 0");
    db->Execute("COMMIT");

    ASSERT_TRUE(TreeFollowsTable(10000));
}

TEST_P(Unit1FollowTest, shouldFollowWithoutAChangeLogByReadingTheTableAgain)
{
    Open(false);
    EXPECT_FALSE(form->Table1->HasChangeLog());
    form->TreeView1->expand(form->TreeView1->Items()->IndexOf(Node({"Norway"})));
    Select({"USA", "Paris", "Delta"});
    int reloads = 0;
    QObject::connect(form.get(), &TForm1::TreeReloaded, [&] { ++reloads; });
    // Looking at an idle table reads nothing.
    for (int poll = 0; poll < 3; ++poll)
        form->Table1->CheckForChanges();
    QApplication::processEvents();
    EXPECT_FALSE(form->IsReloading());
    EXPECT_EQ(reloads, 0);

    db->Execute("UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 2");
    db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 7");
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    OtherUserDone();

    ASSERT_TRUE(TreeFollowsTable());
    EXPECT_EQ(Selected(), "USA/Paris/Delta");
    EXPECT_EQ(form->Table1->FieldByName("CustNo")->AsString(), "5");
    EXPECT_TRUE(Expanded({"Norway"}));
}

TEST_P(Unit1FollowTest, shouldReloadTheWholeTreeOnF5)
{
    // Given a window that does not follow (as on a database that cannot tell)
    Open(false);
    form->Table1->SetFollowChanges(false);
    Select({"France", "Lyon", "Gamma"});
    db->Execute("UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 4");
    db->Insert({9, "Kappa", "Bergen", "Denmark"});
    // A look at the table, as a poll would take, follows nothing.
    form->Table1->CheckForChanges();
    QApplication::processEvents();
    ASSERT_NE(Tree(), TableTree());

    // When the user presses F5
    form->activateWindow();
    QTest::keyClick(form.get(), Qt::Key_F5);

    // Then the tree is the table's, on the same record, which shows its values
    ASSERT_TRUE(TreeFollowsTable());
    EXPECT_EQ(Selected(), "France/Nice/Gamma");
    EXPECT_EQ(form->DBEdit3->text(), "Nice");
}

// The tree is read on a table of its own while the window goes on: a
// company chosen meanwhile stays chosen, with its record in the editor.
TEST_P(Unit1FollowTest, shouldKeepTheCompanyChosenWhileTheTreeIsRead)
{
    // Given a window reading its tree again (F5), on Zeta's record
    Open(false);
    Select({"France", "Paris", "Zeta"});
    form->activateWindow();
    QTest::keyClick(form.get(), Qt::Key_F5);
    // (Read on demand, only the levels read are read again, at once.)
    if (!GetParam().OnDemand()) {
        ASSERT_TRUE(form->IsReloading());
    }

    // When the user chooses Omega before the reading is done
    Select({"Norway", "Oslo", "Omega"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->IsReloading(); }, 10000));

    // Then the tree shows Omega chosen, and so do the table and the editor
    EXPECT_EQ(Selected(), "Norway/Oslo/Omega");
    EXPECT_EQ(form->Table1->GetBookmark(), QVariant(7));
    EXPECT_EQ(form->DBEdit2->text(), "Omega");
}

INSTANTIATE_TEST_SUITE_P(Backends, Unit1FollowTest, AllBackendsAndModes(), BackendAndModeName);

} // namespace
