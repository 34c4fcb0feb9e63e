#include "app/CustomerImport.h"
#include "platform/data/StatementWait.h"
#include "support/DatabaseFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// An import into a database file someone else made: the file's own triggers
// and generated columns run for every row, and neither holds the import
// forever nor makes it allocate without bound.

namespace {

using ::testing::HasSubstr;

struct UntrustedImportCase {
    const char* name;
    const char* schema;  // added to the demo table
    const char* refusal;
};

TEST(UntrustedImportTest, shouldRefuseTheImportWithinTheBoundAndWriteNothing)
{
    const int bound = StatementWait::SetBoundMs(200);
    const UntrustedImportCase cases[] = {
        {"a trigger that never ends",
         "CREATE TRIGGER forever AFTER INSERT ON CUSTOMER BEGIN SELECT count(*) FROM "
         "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n); END",
         "kept the program busy for 0.2 seconds with work of its own"},
        {"a generated column of 200 MB a row",
         "ALTER TABLE CUSTOMER ADD COLUMN Photo BLOB GENERATED ALWAYS AS (zeroblob(200000000)) VIRTUAL",
         "holds or makes a value longer than the 16 MiB the program takes"},
    };
    for (const UntrustedImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<CustomerRow> rows = {{1, "Alpha", "Paris", "France"}};
        DatabaseFixture db(rows);
        db.Execute(QString::fromUtf8(c.schema));

        const CustomerImport::Result result = CustomerImport::Read(
            db.Alias(), QStringLiteral("CUSTOMER.DB"),
            "CustNo,Company,City,Country\r\n2,Beta,Lyon,France\r\n3,Gamma,Oslo,Norway\r\n");

        // The first row is stopped; the rest is only checked.
        ASSERT_EQ(result.refusedCount, 1);
        EXPECT_EQ(result.refused.first().line, 2);
        EXPECT_THAT(result.refused.first().reason.toStdString(), HasSubstr(c.refusal));
        EXPECT_EQ(result.imported, 0);
        EXPECT_EQ(db.Scalar(QStringLiteral("SELECT count(*) FROM CUSTOMER")).toLongLong(), 1);
    }
    StatementWait::SetBoundMs(bound);
}

} // namespace
