#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "platform/data/TTable.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/OtherUser.h"
#include "support/TreeString.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <algorithm>
#include <memory>

// Windows on a formation of an automatic-failover manager, as
// `scripts/pg-sandbox run --failover` starts it: the primary's whole node
// dies, the manager promotes the standby, the old primary comes back as a
// standby, and then the same the other way round.
namespace {

const QList<CustomerRow> kCustomers = {
    {1, "Alpha", "Paris", "France"},
    {2, "Beta", "Lyon", "France"},
    {3, "Gamma", "Oslo", "Norway"},
};

// Long enough for any step on a loaded machine; the waits end as soon as
// what they wait for is there.
constexpr int kPatienceMs = 90000;

QString Formation()
{
    return qEnvironmentVariable("CUSTOMER_TREE_TEST_FAILOVER_POSTGRES");
}

// Kills, starts or waits for a node (pg-sandbox's control).
void Control(const QStringList& arguments)
{
    ControlServers(qEnvironmentVariable("CUSTOMER_TREE_TEST_FAILOVER_CONTROL"), arguments, kPatienceMs + 30000);
}

// Another user on whichever node takes writes, in the fixture's schema.
QString OtherUser(const QString& schema)
{
    return QStringLiteral("%1 connect_timeout=5 options='-c search_path=%2'").arg(Formation(), schema);
}

class FailoverTest : public ::testing::Test, protected FormTestBase {
protected:
    void SetUp() override
    {
        if (Formation().isEmpty())
            GTEST_SKIP() << "needs a failover formation: scripts/pg-sandbox run --failover";
        // The fixture makes its schema on the formation's primary.
        qputenv("CUSTOMER_TREE_TEST_POSTGRES", Formation().toUtf8());
        CollectErrors();
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
        ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        db->WriteAliases({QStringLiteral("target_session_attrs=read-write")});
        for (int i = 0; i < 3; ++i) {
            windows.push_back(std::make_unique<TForm1>());
            windows.back()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.back().get()));
        }
    }
    void TearDown() override { windows.clear(); }

    static QString TreeOf(const TForm1& window)
    {
        return TreeString(*window.TreeView1->Items());
    }

    // Every window shows these rows, and the table holds them.
    bool AllShow(const QList<CustomerRow>& rows) const
    {
        const QString expected = TreeOfRows(rows);
        return QTest::qWaitFor(
            [&] {
                for (const auto& window : windows) {
                    if (TreeOf(*window) != expected)
                        return false;
                }
                return true;
            },
            kPatienceMs);
    }

    QString Trees() const
    {
        QStringList trees;
        for (const auto& window : windows)
            trees << TreeOf(*window);
        return trees.join(u'\n');
    }

    // The record's leaf chosen in the tree, then edited.
    static void Edit(TForm1& window, const CustomerRow& row, const QString& company)
    {
        TTreeNode* leaf = NodeOfPath(*window.TreeView1->Items(), TStringList{row.country, row.city, row.company});
        ASSERT_NE(leaf, nullptr) << row.company.toStdString();
        window.TreeView1->SetSelected(leaf);
        ASSERT_EQ(window.Table1->FieldByName(QStringLiteral("CustNo"))->Value().toLongLong(), row.custNo);
        window.Table1->Edit();
        window.Table1->FieldByName(QStringLiteral("Company"))->SetAsString(company);
    }

    // Posts, and returns the error it was refused with ("" when saved).
    static QString Post(TForm1& window)
    {
        try {
            window.Table1->Post();
        } catch (const EDatabaseError& error) {
            return error.Message();
        }
        return {};
    }

    // As a user would: the same post again until it goes through.
    static bool PostsInTheEnd(TForm1& window, QString& last)
    {
        return QTest::qWaitFor([&] { return (last = Post(window)).isEmpty(); }, kPatienceMs);
    }

    // A node dies; the window's post meanwhile is refused as a lost
    // connection with the typing kept; the manager promotes the other
    // node; every window follows it and the post goes through there.
    void FailOver(const QString& dying, const QString& promoted, TForm1& poster, qint64 custNo, QList<CustomerRow>& rows,
                  qint64 newRow)
    {
        const QString typed = QStringLiteral("Typed on %1").arg(dying);
        const CustomerRow edited = *std::find_if(rows.begin(), rows.end(), [&](const CustomerRow& row) { return row.custNo == custNo; });
        ASSERT_NO_FATAL_FAILURE(Edit(poster, edited, typed));
        ASSERT_NO_FATAL_FAILURE(Control({QStringLiteral("kill"), dying}));

        const QString refused = Post(poster);
        EXPECT_TRUE(refused.contains(PostgresDriver::ConnectionLost())) << refused.toStdString();
        EXPECT_EQ(poster.Table1->State(), TDataSetState::dsEdit);
        EXPECT_EQ(poster.Table1->FieldByName(QStringLiteral("Company"))->AsString(), typed);

        ASSERT_NO_FATAL_FAILURE(Control({QStringLiteral("wait"), promoted, QStringLiteral("wait_primary|primary")}));
        // Another user writes there as soon as it takes writes.
        const CustomerRow added{newRow, QStringLiteral("After %1").arg(dying), "Bergen", "Norway"};
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !RunAsOtherUser(OtherUser(db->Schema()),
                                       QStringLiteral("INSERT INTO customer (custno, company, city, country) "
                                                      "VALUES (%1, '%2', 'Bergen', 'Norway')")
                                           .arg(added.custNo)
                                           .arg(added.company))
                            .isEmpty();
            },
            kPatienceMs));
        rows << added;
        EXPECT_TRUE(AllShow(rows)) << Trees().toStdString();

        QString last;
        ASSERT_TRUE(PostsInTheEnd(poster, last)) << last.toStdString();
        for (CustomerRow& row : rows) {
            if (row.custNo == custNo)
                row.company = typed;
        }
        EXPECT_EQ(CustomersAsOtherUser(OtherUser(db->Schema())), rows);
        EXPECT_TRUE(AllShow(rows)) << Trees().toStdString();
    }

    std::vector<std::unique_ptr<TForm1>> windows;
};

TEST_F(FailoverTest, shouldFollowTheManagersFailoverAndBackWithoutLosingAConfirmedPost)
{
    QList<CustomerRow> rows = kCustomers;
    ASSERT_TRUE(AllShow(rows)) << Trees().toStdString();
    // Confirmed before the failover: the manager's standby is synchronous.
    ASSERT_NO_FATAL_FAILURE(Edit(*windows[1], rows[0], QStringLiteral("Alpha Confirmed")));
    ASSERT_EQ(Post(*windows[1]), "");
    rows[0].company = QStringLiteral("Alpha Confirmed");

    ASSERT_NO_FATAL_FAILURE(FailOver(QStringLiteral("node1"), QStringLiteral("node2"), *windows[0], 3, rows, 60));

    // The old primary comes back as the new one's standby, and the
    // formation fails over back to it.
    ASSERT_NO_FATAL_FAILURE(Control({QStringLiteral("start"), QStringLiteral("node1")}));
    ASSERT_NO_FATAL_FAILURE(Control({QStringLiteral("wait"), QStringLiteral("node1"), QStringLiteral("secondary")}));
    // A primary still waiting for its standby is not failed over by the
    // manager: only once it has it.
    ASSERT_NO_FATAL_FAILURE(Control({QStringLiteral("wait"), QStringLiteral("node2"), QStringLiteral("primary")}));
    ASSERT_NO_FATAL_FAILURE(FailOver(QStringLiteral("node2"), QStringLiteral("node1"), *windows[2], 2, rows, 70));

    // A server made read-only under the windows (as the manager does to a
    // node it is demoting or promoting): a post is told as a lost
    // connection, not refused again and again, and goes through once a
    // server takes writes.
    ASSERT_NO_FATAL_FAILURE(Edit(*windows[0], rows[3], QStringLiteral("Read-only for a while")));
    {
        // Every session has the new default once one that was open before
        // the reload has it: the server signals them all at once.
        PGconn* probe = PQconnectdb(Formation().toUtf8().constData());
        ASSERT_EQ(PQstatus(probe), CONNECTION_OK) << PQerrorMessage(probe);
        PQclear(PQexec(probe, "ALTER SYSTEM SET default_transaction_read_only = on"));
        PQclear(PQexec(probe, "SELECT pg_reload_conf()"));
        const bool readOnly = QTest::qWaitFor(
            [&] {
                PGresult* shown = PQexec(probe, "SHOW default_transaction_read_only");
                const bool on = PQntuples(shown) == 1 && QByteArray(PQgetvalue(shown, 0, 0)) == "on";
                PQclear(shown);
                return on;
            },
            kPatienceMs);
        PQfinish(probe);
        ASSERT_TRUE(readOnly);
    }
    const QString refused = Post(*windows[0]);
    EXPECT_TRUE(refused.contains(PostgresDriver::ConnectionLost())) << refused.toStdString();
    EXPECT_EQ(windows[0]->Table1->State(), TDataSetState::dsEdit);
    {
        // Only a session of its own may undo it: the default is read-only now.
        const QByteArray conninfo = QStringLiteral("%1 options='-c default_transaction_read_only=off'")
                                        .arg(QString(Formation()).replace(QStringLiteral("target_session_attrs=read-write"),
                                                                          QStringLiteral("target_session_attrs=primary")))
                                        .toUtf8();
        PGconn* connection = PQconnectdb(conninfo.constData());
        ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
        PQclear(PQexec(connection, "ALTER SYSTEM RESET default_transaction_read_only"));
        PQclear(PQexec(connection, "SELECT pg_reload_conf()"));
        PQfinish(connection);
    }
    QString last;
    ASSERT_TRUE(PostsInTheEnd(*windows[0], last)) << last.toStdString();
    rows[3].company = QStringLiteral("Read-only for a while");
    EXPECT_EQ(CustomersAsOtherUser(OtherUser(db->Schema())), rows);
    EXPECT_TRUE(AllShow(rows)) << Trees().toStdString();

    // Nothing the windows did by themselves raised a box.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

} // namespace
