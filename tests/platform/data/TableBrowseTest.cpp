#include "TableTestBase.h"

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
    expected[5] = QString::fromUtf8(companies[5].toUtf8());  // a byte order mark reads as UTF-8 text always did
    db->Execute("UPDATE CUSTOMER SET Company = '' WHERE CustNo = 10");
    if (GetParam() == DatabaseBackend::Sqlite) {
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

INSTANTIATE_TEST_SUITE_P(Backends, TableBrowse, AllBackends(), BackendName);

} // namespace
