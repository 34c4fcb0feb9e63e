#include "TableTestBase.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"
#include "platform/data/RecordCursor.h"

#include <algorithm>
#include <vector>

namespace {

class TableBrowse : public TableTest {
protected:
    // Ties in Company and in City, NULL and empty cities, keys out of order.
    static QList<CustomerRow> Rows()
    {
        return {
            {7, QStringLiteral("Beta"), QStringLiteral("Paris"), QStringLiteral("France")},
            {3, QStringLiteral("Alpha"), QString(), QStringLiteral("France")},
            {9, QStringLiteral("Alpha"), QStringLiteral("PARIS"), QStringLiteral("France")},
            {1, QStringLiteral("Gamma"), QStringLiteral(""), QStringLiteral("Spain")},
            {5, QStringLiteral("Alpha"), QStringLiteral("Lyon"), QStringLiteral("France")},
            {2, QStringLiteral("  Delta  "), QString(), QStringLiteral("Spain")},
            {8, QStringLiteral("Beta"), QStringLiteral("Madrid"), QStringLiteral("Spain")},
        };
    }
};

TEST_P(TableBrowse, shouldWalkInIndexOrderWithTiesInKeyOrder)
{
    const struct {
        const char* index;
        QList<qint64> order;
    } cases[] = {
        {"Company", {2, 3, 5, 9, 7, 8, 1}},
        {"City", {2, 3, 1, 5, 8, 9, 7}},  // NULL first, then "", then by binary order
        {"Country;City", {3, 5, 9, 7, 2, 1, 8}},
        {"", {1, 2, 3, 5, 7, 8, 9}},
    };
    auto db = MakeDatabase(Rows());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        auto table = OpenTable(*db, QString::fromUtf8(c.index));
        EXPECT_EQ(WalkRest(*table), c.order);  // opening makes the first record current
        EXPECT_EQ(WalkAll(*table), c.order);
    }
}

TEST_P(TableBrowse, shouldContinueInIndexOrderFromABookmarkedRecord)
{
    auto db = MakeDatabase(Rows());
    for (const char* index : {"Company", "City", "Country;City"}) {
        SCOPED_TRACE(index);
        auto table = OpenTable(*db, QString::fromUtf8(index));
        const QList<qint64> order = WalkAll(*table);
        for (qsizetype i = 0; i < order.size(); ++i) {
            table->GotoBookmark(TBookmark(order[i]));
            EXPECT_EQ(WalkRest(*table), order.mid(i)) << "from " << order[i];
        }
    }
}

TEST_P(TableBrowse, shouldReturnToEachRecordByItsBookmark)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    QList<std::pair<TBookmark, QString>> seen;
    for (table->First(); !table->Eof(); table->Next())
        seen.append({table->GetBookmark(), table->FieldByName(QStringLiteral("City"))->AsString()});

    for (auto it = seen.crbegin(); it != seen.crend(); ++it) {
        table->GotoBookmark(it->first);
        EXPECT_EQ(table->GetBookmark(), it->first);
        EXPECT_EQ(table->FieldByName(QStringLiteral("City"))->AsString(), it->second);
        EXPECT_FALSE(table->Eof());
    }
}

TEST_P(TableBrowse, shouldIgnoreNoBookmarkAndRefuseAVanishedOne)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    table->GotoBookmark(TBookmark(qint64(8)));

    table->GotoBookmark(TBookmark());
    EXPECT_EQ(CurrentCustNo(*table), 8);

    db->Execute(QStringLiteral("DELETE FROM CUSTOMER WHERE CustNo = 5"));
    EXPECT_EQ(ErrorOf([&] { table->GotoBookmark(TBookmark(qint64(5))); }), QStringLiteral("Table1: Record not found"));
    EXPECT_EQ(CurrentCustNo(*table), 8);
}

TEST_P(TableBrowse, shouldGiveTextsAsStoredAndEmptyForNull)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);

    table->GotoBookmark(TBookmark(qint64(2)));
    EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), QStringLiteral("  Delta  "));
    EXPECT_EQ(table->FieldByName(QStringLiteral("City"))->AsString(), QString());
    EXPECT_TRUE(table->FieldByName(QStringLiteral("City"))->IsNull());
    EXPECT_EQ(table->FieldByName(QStringLiteral("CustNo"))->AsString(), QStringLiteral("2"));

    table->GotoBookmark(TBookmark(qint64(1)));
    EXPECT_EQ(table->FieldByName(QStringLiteral("City"))->AsString(), QString());
    EXPECT_FALSE(table->FieldByName(QStringLiteral("City"))->IsNull());
}

// A walk decodes each text into the strings it read the record before into:
// texts longer and shorter than the one before, ASCII and not, a byte order
// mark, characters beyond 16 bits, and (where the database keeps any bytes)
// bytes that are not UTF-8, all read exactly.
TEST_P(TableBrowse, shouldReadEveryTextExactlyWhileAWalkReusesItsStrings)
{
    const QStringList companies = {
        QStringLiteral("A long ASCII company name"), QStringLiteral("Zürich"), QStringLiteral("Ab"),
        QStringLiteral("Ærøskøbing Handel og Søfart"), QStringLiteral("Łódź"), QStringLiteral("\uFEFFBom"),
        QStringLiteral("Москва"), QString::fromUtf8("\xF0\x9F\x8F\xA2 Tower"), QStringLiteral("e\u0301"),
        QString(), QStringLiteral("Plain again"), QStringLiteral("東京"),
    };
    QList<CustomerRow> rows;
    for (qsizetype i = 0; i < companies.size(); ++i)
        rows << CustomerRow{i + 1, companies[i].isEmpty() ? QStringLiteral("x") : companies[i], QStringLiteral("City"),
                            QStringLiteral("Country")};
    auto db = MakeDatabase(rows);
    QStringList expected = companies;
    expected[9] = QString();
    db->Execute("UPDATE CUSTOMER SET Company = '' WHERE CustNo = 10");
    if (GetParam() == DatabaseBackend::Sqlite) {
        // The fixture's own connection binds UTF-16, which SQLite takes a
        // leading byte order mark off: the very bytes go in as they are.
        db->Execute("UPDATE CUSTOMER SET Company = CAST(X'EFBBBF426F6D' AS TEXT) WHERE CustNo = 6");
        db->Execute("UPDATE CUSTOMER SET Company = CAST(X'41C3FF42' AS TEXT) WHERE CustNo = 3");
        expected[2] = QString::fromUtf8("A\xC3\xFF" "B");
    }
    auto table = OpenTable(*db, QString());  // key order
    for (int pass = 0; pass < 2; ++pass) {
        table->First();
        for (const QString& company : expected) {
            ASSERT_FALSE(table->Eof());
            // Nothing kept from one record to the next: the table may reuse.
            EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), company);
            table->Next();
        }
        EXPECT_TRUE(table->Eof());
    }
}

TEST_P(TableBrowse, shouldStayOnTheLastRecordAtEndOfData)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    WalkAll(*table);

    EXPECT_TRUE(table->Eof());
    EXPECT_FALSE(table->IsEmpty());
    EXPECT_EQ(CurrentCustNo(*table), 1);
    EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), QStringLiteral("Gamma"));
    EXPECT_EQ(table->GetBookmark(), TBookmark(qint64(1)));

    table->Next();
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(CurrentCustNo(*table), 1);
}

TEST_P(TableBrowse, shouldReorderFromTheCurrentRecordWhenTheIndexChanges)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    table->GotoBookmark(TBookmark(qint64(5)));

    table->SetIndexFieldNames(QStringLiteral("CustNo"));

    EXPECT_EQ(CurrentCustNo(*table), 5);
    EXPECT_EQ(WalkRest(*table), QList<qint64>({5, 7, 8, 9}));
}

TEST_P(TableBrowse, shouldWalkATableWithoutPrimaryKeyByItsRowKey)
{
    auto options = Options();
    options.ddl = QStringLiteral("CREATE TABLE CUSTOMER (CustNo INTEGER, Company TEXT, City TEXT, Country TEXT)");
    DatabaseFixture db({{1, QStringLiteral("B"), QStringLiteral("X"), QStringLiteral("F")},
                        {1, QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("F")},
                        {2, QStringLiteral("A"), QStringLiteral("Y"), QStringLiteral("F")}},
                       options);
    if (OnPostgres()) {
        // A row's address there changes with every update: no row key to keep.
        EXPECT_EQ(ErrorOf([&] { OpenTable(db); }), QStringLiteral("Table1: Table 'customer' has no primary key"));
        return;
    }
    auto table = OpenTable(db);

    QStringList walked;
    QList<TBookmark> bookmarks;
    for (table->First(); !table->Eof(); table->Next()) {
        walked << table->FieldByName(QStringLiteral("City"))->AsString();
        bookmarks << table->GetBookmark();
    }
    EXPECT_EQ(walked, QStringList({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("X")}));
    table->GotoBookmark(bookmarks[0]);
    EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), QStringLiteral("A"));
    EXPECT_EQ(table->FieldByName(QStringLiteral("CustNo"))->AsString(), QStringLiteral("1"));
}

// Enough records for a server walk to ask for its batches ahead, stored in
// the reverse of key order.
class TableLongWalk : public TableTest {
protected:
    static constexpr int kRecords = 30000;

    std::unique_ptr<DatabaseFixture> MakeLongTable() const
    {
        auto db = MakeDatabase({});
        db->Execute(Dialect("WITH RECURSIVE n(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM n WHERE g < 30000) "
                            "INSERT INTO CUSTOMER (CustNo, Company, City, Country) "
                            "SELECT 30001 - g, 'Company ' || g, 'City', 'Land' FROM n",
                            "INSERT INTO CUSTOMER (CustNo, Company, City, Country) "
                            "SELECT g, 'Company ' || g, 'City', 'Land' FROM generate_series(30000, 1, -1) AS g"));
        return db;
    }
};

// The tree's read: every record once, a turn at a time, with other
// statements going out between the batches and while one is on its way.
TEST_P(TableLongWalk, shouldReadEveryRecordOnceAsStoredAcrossTurns)
{
    auto db = MakeLongTable();
    auto table = OpenTable(*db, QString());
    EXPECT_TRUE(table->BookmarksAreWholeNumbers());

    table->FirstAsStored();
    // A server reads its rows as they lie; SQLite walks its key, which is
    // how it stores them.
    EXPECT_EQ(CurrentCustNo(*table), OnPostgres() ? kRecords : 1);
    std::vector<int> seen(kRecords + 1, 0);
    int read = 0;
    for (; !table->Eof(); table->Next()) {
        const qint64 key = CurrentCustNo(*table);
        ASSERT_TRUE(key >= 1 && key <= kRecords) << key;
        ++seen[size_t(key)];
        if (++read % 2500 == 0) {
            QCoreApplication::processEvents();
            ASSERT_EQ(table->RecordCount(), kRecords);
        }
    }
    EXPECT_EQ(read, kRecords);
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), kRecords);
    // The walk's transaction ended with it: a write goes through.
    table->Edit();
    table->FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("Renamed"));
    table->Post();
    EXPECT_EQ(table->RecordCount(), kRecords);
}

// A walk that asks for some fields only: each record's asked fields and key
// are its own; a field not asked for reads the record whole, and the walk
// goes on from it in index order; the record current at the end is whole.
TEST_P(TableLongWalk, shouldGiveEachRecordItsOwnValuesOnAWalkAskingForSomeFields)
{
    auto db = MakeLongTable();
    auto table = OpenTable(*db, QString());
    TField* company = table->FieldByName(QStringLiteral("Company"));
    TField* country = table->FieldByName(QStringLiteral("Country"));
    auto companyOf = [this](qint64 key) {
        return QStringLiteral("Company %1").arg(OnPostgres() ? key : kRecords + 1 - key);
    };
    table->FirstAsStored({company->Index(), table->FieldByName(QStringLiteral("City"))->Index()});
    std::vector<int> seen(kRecords + 1, 0);
    qint64 key = 0;
    for (int i = 0; i < 5000; ++i, table->Next()) {
        key = CurrentCustNo(*table);
        ASSERT_EQ(company->AsString(), companyOf(key)) << key;
        ++seen[size_t(key)];
    }
    key = CurrentCustNo(*table);
    EXPECT_EQ(country->AsString(), QStringLiteral("Land"));
    EXPECT_EQ(company->AsString(), companyOf(key));
    const QList<qint64> rest = WalkRest(*table);
    ASSERT_FALSE(rest.isEmpty());
    EXPECT_EQ(rest.first(), key);
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
    EXPECT_EQ(country->AsString(), QStringLiteral("Land"));
    EXPECT_EQ(company->AsString(), companyOf(rest.last()));
}

// Before the read, the window asks how many records there are about: a
// server answers from its statistics once it has them (without reading the
// table: rows added since are not in the figure until the next analysis),
// and with the count before; SQLite counts.
TEST_P(TableLongWalk, shouldEstimateTheRecordsFromTheServersStatistics)
{
    auto db = MakeLongTable();
    {
        auto unanalysed = OpenTable(*db, QString());
        EXPECT_EQ(unanalysed->EstimatedRecordCount(), kRecords);
    }
    db->Execute(Dialect("ANALYZE", "ANALYZE customer"));
    auto table = OpenTable(*db, QString());
    table->GotoBookmark(TBookmark(qint64(1)));  // no walk left open
    db->Execute(Dialect("INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (40000, 'New', 'City', 'Land')",
                        "INSERT INTO customer (custno, company, city, country) VALUES (40000, 'New', 'City', 'Land')"));
    EXPECT_EQ(table->RecordCount(), kRecords + 1);
    EXPECT_EQ(table->EstimatedRecordCount(), OnPostgres() ? kRecords : kRecords + 1);
}

// A walk left while its next batch is on its way: the table goes on from
// where it was moved to, in index order, and the connection stays usable.
TEST_P(TableLongWalk, shouldGoOnInIndexOrderAfterLeavingAWalkAsStored)
{
    auto db = MakeLongTable();
    auto table = OpenTable(*db, QString());
    table->FirstAsStored();
    for (int i = 0; i < 5000; ++i)
        table->Next();
    table->GotoBookmark(TBookmark(qint64(100)));
    EXPECT_EQ(table->RecordCount(), kRecords);
    const QList<qint64> rest = WalkRest(*table);
    ASSERT_EQ(rest.size(), kRecords - 99);
    EXPECT_EQ(rest.first(), 100);
    EXPECT_EQ(rest.last(), kRecords);
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
}

// Two long walks on one connection, stepped in turns, with look-ups and a
// write committed between their batches: each batch read ahead reaches its
// own walk, and the commit leaves both able to finish.
TEST_P(TableLongWalk, shouldKeepLongWalksOnOneConnectionApart)
{
    auto db = MakeLongTable();
    const AliasDefinition alias = Engine::ResolveAlias(db->Alias());
    std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    const QString customer = driver->QuoteTable(OnPostgres() ? QStringLiteral("customer") : QStringLiteral("CUSTOMER"));
    const QString select = QStringLiteral("SELECT CustNo FROM %1").arg(customer);
    std::unique_ptr<RecordCursor> walks[] = {driver->Query(select, {}), driver->Query(select, {})};
    std::vector<int> seen[2] = {std::vector<int>(kRecords + 1, 0), std::vector<int>(kRecords + 1, 0)};
    int read[2] = {0, 0};
    bool more[2] = {true, true};
    auto step = [&](int walk, int rows) {
        for (int i = 0; i < rows && more[walk]; ++i) {
            more[walk] = walks[walk]->Next();
            if (more[walk]) {
                ++seen[walk][size_t(walks[walk]->Value(0).toLongLong())];
                ++read[walk];
            }
        }
    };
    for (int round = 0; more[0] || more[1]; ++round) {
        step(0, 1500);
        step(1, 2300);
        auto count = driver->QueryFew(QStringLiteral("SELECT count(*) FROM %1").arg(customer), {});
        ASSERT_TRUE(count->Next());
        EXPECT_EQ(count->Value(0).toLongLong(), kRecords);
        count.reset();
        if (round == 6) {
            driver->BeginWrite();
            EXPECT_EQ(driver->Execute(QStringLiteral("UPDATE %1 SET Company = ? WHERE CustNo = ?").arg(customer),
                                      {QStringLiteral("Renamed"), 17}),
                      1);
            driver->Commit();
        }
    }
    for (int walk : {0, 1}) {
        EXPECT_EQ(read[walk], kRecords) << walk;
        EXPECT_EQ(std::count(seen[walk].begin() + 1, seen[walk].end(), 1), kRecords) << walk;
    }
}

// Statements are kept compiled for the next time the same SQL runs: each
// run has its own parameters, two walks of one SQL run side by side, the
// schema may change between runs, and a walk may outlive its connection.
TEST_P(TableLongWalk, shouldRunTheSameStatementAgainWithItsOwnParameters)
{
    auto db = MakeDatabase({{1, QStringLiteral("Alpha"), QStringLiteral("Oslo"), QStringLiteral("Norway")},
                            {2, QStringLiteral("Beta"), QStringLiteral("Lima"), QStringLiteral("Peru")},
                            {3, QStringLiteral("Gamma"), QString(), QStringLiteral("Peru")}});
    const AliasDefinition alias = Engine::ResolveAlias(db->Alias());
    std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    const QString customer = driver->QuoteTable(OnPostgres() ? QStringLiteral("customer") : QStringLiteral("CUSTOMER"));
    const QString byKey = QStringLiteral("SELECT Company FROM %1 WHERE CustNo = ?").arg(customer);
    auto companyOf = [&](qint64 key) {
        auto cursor = driver->QueryFew(byKey, {key});
        return cursor->Next() ? cursor->Value(0).toString() : QStringLiteral("-");
    };
    EXPECT_EQ(companyOf(2), QStringLiteral("Beta"));
    EXPECT_EQ(companyOf(1), QStringLiteral("Alpha"));
    EXPECT_EQ(companyOf(4), QStringLiteral("-"));

    // Two walks of the same SQL at once, and a look-up between their rows.
    const QString walk = QStringLiteral("SELECT CustNo FROM %1 WHERE Country = ? ORDER BY CustNo").arg(customer);
    auto peru = driver->Query(walk, {QStringLiteral("Peru")});
    auto norway = driver->Query(walk, {QStringLiteral("Norway")});
    ASSERT_TRUE(peru->Next());
    ASSERT_TRUE(norway->Next());
    EXPECT_EQ(companyOf(3), QStringLiteral("Gamma"));
    EXPECT_EQ(peru->Value(0).toLongLong(), 2);
    EXPECT_EQ(norway->Value(0).toLongLong(), 1);
    ASSERT_TRUE(peru->Next());
    EXPECT_EQ(peru->Value(0).toLongLong(), 3);
    EXPECT_FALSE(norway->Next());
    EXPECT_FALSE(peru->Next());
    peru.reset();
    norway.reset();

    // A write with the same statement twice, then a column added: what was
    // kept compiled reads the table as it is now.
    for (const char* company : {"Delta", "Epsilon"}) {
        driver->BeginWrite();
        EXPECT_EQ(driver->Execute(QStringLiteral("UPDATE %1 SET Company = ? WHERE CustNo = ?").arg(customer),
                                  {QString::fromUtf8(company), 1}),
                  1);
        driver->Commit();
        EXPECT_EQ(companyOf(1), QString::fromUtf8(company));
    }
    db->Execute(QStringLiteral("ALTER TABLE CUSTOMER ADD COLUMN Region VARCHAR(20)"));
    db->Execute(QStringLiteral("UPDATE CUSTOMER SET Company = 'Zeta' WHERE CustNo = 1"));
    EXPECT_EQ(companyOf(1), QStringLiteral("Zeta"));

    // A walk that outlives its connection lets it close, and reads no more.
    auto late = driver->Query(walk, {QStringLiteral("Peru")});
    ASSERT_TRUE(late->Next());
    driver->Close();
    if (!OnPostgres()) {
        EXPECT_FALSE(late->Value(0).isValid());
        EXPECT_EQ(ErrorOf([&] { late->Next(); }),
                  QStringLiteral("The walk through the table ended with its connection; start it again"));
    }
    late.reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, TableLongWalk, AllBackends(), BackendName);

INSTANTIATE_TEST_SUITE_P(Backends, TableBrowse, AllBackends(), BackendName);

} // namespace
