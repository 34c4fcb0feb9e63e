#include "platform/data/ChangeLog.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"
#include "platform/data/FindIndexQuery.h"
#include "platform/data/TTable.h"

#include "support/Backends.h"
#include "support/DatabaseFixture.h"

#include <gtest/gtest.h>

// On a server, "CUSTOMER", "Customer" and customer are three tables. A role
// that may create in the table's schema (every role could in public before
// PostgreSQL 15) adds one of those names beside the customers' table, with
// rows of its own and every right granted to everyone: whoever opens
// CUSTOMER.DB would read that role's rows and write the customers they type
// into its table. Nothing takes it for the customers' table: each way in
// refuses, naming both.

namespace {

const QList<CustomerRow> kRows = {{1, "Alpha", "Paris", "France"}};

TEST(PlantedTableTest, shouldTakeNoTableThatDiffersFromTheCustomersOnlyInCase)
{
    SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres);
    for (const char* planted : {"CUSTOMER", "Customer"}) {
        SCOPED_TRACE(planted);
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        DatabaseFixture db(kRows, options);
        const QString role = QStringLiteral("planter_") + db.Schema();
        db.Execute(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT USAGE, CREATE ON SCHEMA %2 TO %1; SET ROLE %1; "
                                  "CREATE TABLE %2.\"%3\" (custno integer PRIMARY KEY, company varchar(30), "
                                  "city varchar(20), country varchar(20)); "
                                  "INSERT INTO %2.\"%3\" VALUES (1, 'Planted', 'Nowhere', 'Elsewhere'); "
                                  "GRANT ALL ON %2.\"%3\" TO PUBLIC; RESET ROLE")
                       .arg(role, db.Schema(), QString::fromLatin1(planted)));

        TTable table;
        table.SetDatabaseName(db.Alias());
        table.SetTableName(QStringLiteral("CUSTOMER.DB"));
        QString opened;
        try {
            table.Open();
            opened = table.FieldByName(QStringLiteral("Company"))->AsString();
        } catch (const EDatabaseError& error) {
            opened = error.Message();
        }
        EXPECT_TRUE(opened.contains(QStringLiteral("'customer'")) && opened.contains(QString::fromLatin1(planted)))
            << "the window opened: " << opened.toStdString();

        QString installed;
        try {
            installed = ChangeLog::Install(db.Alias(), QStringLiteral("CUSTOMER.DB"));
        } catch (const EDatabaseError& error) {
            installed = error.Message();
        }
        EXPECT_TRUE(installed.contains(QString::fromLatin1(planted))) << installed.toStdString();

        const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
        auto driver = Engine::CreateDriver(alias);
        driver->Open(alias);
        FindIndexQuery find(*driver, QStringLiteral("CUSTOMER"), {"Country", "City", "Company"});
        EXPECT_TRUE(find.UnavailableReason().contains(QString::fromLatin1(planted))) << find.UnavailableReason().toStdString();

        EXPECT_EQ(db.Rows(), kRows);
        db.Execute(QStringLiteral("DROP OWNED BY %1 CASCADE; DROP ROLE %1").arg(role));
    }
}

} // namespace
