#include "TableTestBase.h"

#include "platform/data/TableLevels.h"

#include <algorithm>

namespace {

QStringList Texts(const QVariantList& values)
{
    QStringList texts;
    for (const QVariant& value : values)
        texts << (value.isValid() && !value.isNull() ? u'\'' + value.toString() + u'\'' : QStringLiteral("NULL"));
    std::sort(texts.begin() + (texts.value(0) == u"NULL" ? 1 : 0), texts.end());
    return texts;
}

class TableLevelsTest : public TableTest {
protected:
    // NULL and empty texts side by side, letters that differ only in case,
    // a quote that a value built into the SQL text would end the string at.
    static QList<CustomerRow> Rows()
    {
        return {
            {1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")},
            {2, QStringLiteral("Beta"), QStringLiteral("PARIS"), QStringLiteral("France")},
            {3, QStringLiteral("Gamma"), QStringLiteral("Paris"), QStringLiteral("France")},
            {4, QStringLiteral("Delta"), QString(), QStringLiteral("France")},
            {5, QStringLiteral("Eps"), QStringLiteral(""), QStringLiteral("France")},
            {6, QStringLiteral("Zeta"), QStringLiteral("Lyon"), QString()},
            {7, QStringLiteral("Eta"), QStringLiteral("x' OR '1'='1"), QStringLiteral("")},
            {8, QStringLiteral("Theta"), QStringLiteral("Madrid"), QStringLiteral("Spain")},
            {9, QStringLiteral("Iota"), QStringLiteral("Madrid"), QStringLiteral("Spain")},
        };
    }

    std::unique_ptr<TableLevels> Levels(const TTable& table) const
    {
        QString whyNot;
        auto levels = table.Levels({QStringLiteral("Country"), QStringLiteral("city"), QStringLiteral("Company")}, whyNot);
        EXPECT_TRUE(levels) << whyNot.toStdString();
        return levels;
    }
};

TEST_P(TableLevelsTest, shouldReadEachLevelUnderItsPrefixWithNullApartFromEmpty)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    auto levels = Levels(*table);
    ASSERT_TRUE(levels);
    const QVariant null;
    const struct {
        QVariantList prefix;
        QStringList values;
    } cases[] = {
        {{}, {"NULL", "''", "'France'", "'Spain'"}},
        {{QStringLiteral("France")}, {"NULL", "''", "'PARIS'", "'Paris'"}},
        {{null}, {"'Lyon'"}},
        {{QStringLiteral("")}, {"'x' OR '1'='1'"}},
        {{QStringLiteral("Nowhere")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Texts(c.prefix).join(u',').toStdString());
        EXPECT_EQ(Texts(levels->Values(c.prefix)), c.values);
    }
}

TEST_P(TableLevelsTest, shouldGoOnAfterAValueAndStopAtTheLimit)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    auto levels = Levels(*table);
    ASSERT_TRUE(levels);
    const QVariantList all = levels->Values({QStringLiteral("France")});
    ASSERT_EQ(all.size(), 4);
    // Batches of two from the start cover every value once.
    QVariantList batched = levels->Values({QStringLiteral("France")}, {}, 2);
    ASSERT_EQ(batched.size(), 2);
    batched << levels->Values({QStringLiteral("France")}, batched.last(), 2);
    EXPECT_EQ(batched, all);
    EXPECT_TRUE(levels->Values({QStringLiteral("France")}, all.last(), 2).isEmpty());
}

TEST_P(TableLevelsTest, shouldGiveTheRowsAndCountsUnderAPrefix)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    auto levels = Levels(*table);
    ASSERT_TRUE(levels);
    auto rowsOf = [&](const QVariantList& prefix) {
        QStringList rows;
        for (const TableLevels::Row& row : levels->Rows(prefix))
            rows << QStringLiteral("%1=%2").arg(row.value.toString()).arg(row.key.toLongLong());
        rows.sort();
        return rows;
    };
    EXPECT_EQ(rowsOf({QStringLiteral("France"), QStringLiteral("Paris")}), (QStringList{"Alpha=1", "Gamma=3"}));
    EXPECT_EQ(rowsOf({QStringLiteral("France"), QVariant()}), QStringList{"Delta=4"});
    EXPECT_EQ(rowsOf({QStringLiteral(""), QStringLiteral("x' OR '1'='1")}), QStringList{"Eta=7"});
    EXPECT_EQ(rowsOf({QStringLiteral("Spain"), QStringLiteral("Paris")}), QStringList{});
    // The key comes as a bookmark of the table gives it.
    table->GotoBookmark(levels->Rows({QStringLiteral("Spain"), QStringLiteral("Madrid")}).front().key);
    EXPECT_EQ(table->FieldByName(QStringLiteral("City"))->AsString(), QStringLiteral("Madrid"));

    EXPECT_EQ(levels->Count({}), 9);
    EXPECT_EQ(levels->Count({QStringLiteral("France")}), 5);
    EXPECT_EQ(levels->Count({QStringLiteral("France"), QStringLiteral("Paris")}), 2);
    EXPECT_EQ(levels->Count({QVariant()}), 1);
    EXPECT_EQ(levels->Count({QStringLiteral("Spain"), QStringLiteral("Madrid"), QStringLiteral("Iota")}), 1);
}

// Stretches of a few entries cover every row once: NULL companies, and
// equal ones at a stretch's end, included.
TEST_P(TableLevelsTest, shouldCountAGroupInStretchesThatAddUpToItsCount)
{
    DatabaseFixtureOptions options = Options();
    options.ddl = QStringLiteral("CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30), City VARCHAR(20), "
                                 "Country VARCHAR(20)); CREATE INDEX i ON CUSTOMER (Country, City, Company);");
    QList<CustomerRow> rows;
    const char* companies[] = {"A", "B", "B", "B", "C", nullptr, "D", "D", "E", nullptr, "F"};
    for (const char* company : companies)
        rows << CustomerRow{rows.size() + 1, company ? QString::fromUtf8(company) : QString(), "Paris", "France"};
    rows << CustomerRow{100, "Z", "Lyon", "France"};
    DatabaseFixture db(rows, options);
    auto table = OpenTable(db);
    auto levels = Levels(*table);
    ASSERT_TRUE(levels);
    const QVariantList paris{QStringLiteral("France"), QStringLiteral("Paris")};
    for (int limit : {1, 2, 3, 50}) {
        SCOPED_TRACE(limit);
        qint64 total = 0;
        QVariant after;
        for (int stretches = 0; stretches < 20; ++stretches) {
            const TableLevels::Stretch stretch = levels->CountStretch(paris, after, limit);
            total += stretch.rows;
            after = stretch.last;
            if (stretch.end)
                break;
        }
        EXPECT_EQ(total, 11);
    }
    EXPECT_EQ(levels->Count(paris), 11);
}

TEST_P(TableLevelsTest, shouldRefuseATableWithoutAnIndexLeadingWithTheLevels)
{
    const QString table = QStringLiteral(
        "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, City VARCHAR(20), "
        "Country VARCHAR(20));");
    const struct {
        const char* name;
        QString indexes;
        bool usable;
    } cases[] = {
        {"none", QString(), false},
        {"other order", QStringLiteral("CREATE INDEX i ON CUSTOMER (City, Country, Company);"), false},
        {"two of three", QStringLiteral("CREATE INDEX i ON CUSTOMER (Country, City);"), false},
        {"partial", QStringLiteral("CREATE INDEX i ON CUSTOMER (Country, City, Company) WHERE Country <> 'x';"), false},
        {"plain", QStringLiteral("CREATE INDEX i ON CUSTOMER (Country, City, Company);"), true},
        {"longer", QStringLiteral("CREATE INDEX i ON CUSTOMER (Country, City, Company, CustNo);"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixtureOptions options = Options();
        options.ddl = table + c.indexes;
        DatabaseFixture db(Rows(), options);
        auto opened = OpenTable(db);
        QString whyNot;
        auto levels = opened->Levels({QStringLiteral("Country"), QStringLiteral("city"), QStringLiteral("Company")}, whyNot);
        EXPECT_EQ(levels != nullptr, c.usable) << whyNot.toStdString();
        if (!c.usable) {
            EXPECT_TRUE(whyNot.contains(QStringLiteral("no index on"))) << whyNot.toStdString();
        }
    }
}

TEST_P(TableLevelsTest, shouldRefuseAnIndexInAnotherCollation)
{
    DatabaseFixtureOptions options = Options();
    options.ddl = QStringLiteral("CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                                 "City VARCHAR(20), Country VARCHAR(20));")
        + Dialect("CREATE INDEX i ON CUSTOMER (Country COLLATE NOCASE, City, Company);",
                  "CREATE INDEX i ON CUSTOMER (Country COLLATE \"C\", City COLLATE \"POSIX\", Company);");
    DatabaseFixture db(Rows(), options);
    auto table = OpenTable(db);
    QString whyNot;
    if (OnPostgres()) {
        // "C" may be the database's own collation: then the index is in the column's.
        const QString collation = db.Scalar(QStringLiteral("SELECT datcollate FROM pg_database WHERE datname = current_database()")).toString();
        if (collation == u"C" || collation == u"POSIX")
            GTEST_SKIP() << "the test database's collation is " << collation.toStdString();
    }
    EXPECT_FALSE(table->Levels({QStringLiteral("Country"), QStringLiteral("city"), QStringLiteral("Company")}, whyNot));
}

// A column whose own collation tells "Paris" and "PARIS" equal (NOCASE, a
// nondeterministic ICU collation): an index in it would have the levels
// walk past one of them and put its records under the other.
TEST_P(TableLevelsTest, shouldRefuseAColumnWhoseCollationTellsDifferentTextsEqual)
{
    if (OnPostgres()) {
        DatabaseFixture probe({}, Options());
        if (probe.Scalar(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_collation WHERE collprovider = 'i'")).toInt() == 0)
            GTEST_SKIP() << "the test server has no ICU collations";
    }
    DatabaseFixtureOptions options = Options();
    options.ddl = Dialect("CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                          "City VARCHAR(20) COLLATE NOCASE, Country VARCHAR(20));",
                          "CREATE COLLATION ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false);"
                          "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                          "City VARCHAR(20) COLLATE ci, Country VARCHAR(20));")
        + QStringLiteral("CREATE INDEX i ON CUSTOMER (Country, City, Company);");
    DatabaseFixture db(Rows(), options);
    auto table = OpenTable(db);
    QString whyNot;
    auto levels = table->Levels({QStringLiteral("Country"), QStringLiteral("city"), QStringLiteral("Company")}, whyNot);
    EXPECT_FALSE(levels) << "the levels would read France as "
                         << (levels ? Texts(levels->Values({QStringLiteral("France")})).join(u',').toStdString() : "");
}

INSTANTIATE_TEST_SUITE_P(Backends, TableLevelsTest, AllBackends(), BackendName);

// The size the mode is chosen by comes from the ends of the table's row ids,
// not from counting: past the span that is counted exactly.
TEST(SqliteEstimate, shouldTellTheSpanOfRowIdsOfALargeTableAndCountASmallOne)
{
    DatabaseFixture db({{1, QStringLiteral("A"), QStringLiteral("P"), QStringLiteral("F")},
                        {2, QStringLiteral("B"), QStringLiteral("P"), QStringLiteral("F")}});
    TTable table;
    table.SetDatabaseName(db.Alias());
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.Open();
    EXPECT_EQ(table.EstimatedRecordCount(), 2);
    table.Close();
    db.Insert({5'000'001, QStringLiteral("C"), QStringLiteral("P"), QStringLiteral("F")});
    table.Open();
    EXPECT_EQ(table.EstimatedRecordCount(), 5'000'001);
    EXPECT_EQ(table.RecordCount(), 3);
}

} // namespace
