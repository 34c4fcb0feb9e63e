#include "EventLog.h"
#include "TableTestBase.h"

namespace {

// Holds the sample records and a short way to type into a field; the database and table helpers
// are inherited from TableTest.
class TableEdit : public TableTest {
protected:
    // Several expectations lean on these values. Records come up in the order 1, 2, 3, so a table
    // just opened stands on 1. Records 1 and 2 share a country, so that changing company and city
    // is enough to make them collide. Record 3 has no city.
    static QList<CustomerRow> Rows()
    {
        return {
            {1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")},
            {2, QStringLiteral("Beta"), QStringLiteral("Lyon"), QStringLiteral("France")},
            {3, QStringLiteral("Gamma"), QString(), QStringLiteral("Spain")},
        };
    }

    // Goes through SetAsString, so the text is converted and checked as typed input would be. The
    // table must be in edit or insert state, otherwise the call raises an error.
    static void Set(TTable& table, const char* field, const QString& text)
    {
        table.FieldByName(QString::fromUtf8(field))->SetAsString(text);
    }
};

// An expected event reads as name, state and CustNo at the moment it was raised.
// "BeforeEdit:browse:2" therefore says that the state had not yet changed, and
// "AfterPost:browse:2" that it had already gone back. The last part is empty after an insert
// because the new record has no key yet. Deleting a record that was just inserted merely drops it,
// without delete events.
TEST_P(TableEdit, shouldRaiseTheEventsInOrder)
{
    const struct {
        const char* name;
        QList<CustomerRow> rows;
        std::function<void(TTable&)> act;
        QStringList events;
        TDataSetState state;
        qint64 current;  // CustNo afterwards, 0 for none
    } cases[] = {
        {"edit, post", Rows(),
         [](TTable& t) { t.GotoBookmark(qint64(2)); t.Edit(); Set(t, "City", QStringLiteral("Nice")); t.Post(); },
         {"BeforeEdit:browse:2", "AfterPost:browse:2"}, TDataSetState::dsBrowse, 2},
        {"edit, cancel", Rows(),
         [](TTable& t) { t.GotoBookmark(qint64(2)); t.Edit(); Set(t, "City", QStringLiteral("Nice")); t.Cancel(); },
         {"BeforeEdit:browse:2"}, TDataSetState::dsBrowse, 2},
        {"edit only", Rows(), [](TTable& t) { t.Edit(); },
         {"BeforeEdit:browse:1"}, TDataSetState::dsEdit, 1},
        {"insert, post", Rows(),
         [](TTable& t) {
             t.Insert();
             // CustNo and Company are the two fields a post insists on. The key is typed after
             // AfterInsert has been raised, which is why that event shows none while AfterPost
             // shows 10.
             Set(t, "CustNo", QStringLiteral("10"));
             Set(t, "Company", QStringLiteral("Delta"));
             t.Post();
         },
         {"AfterInsert:insert:", "AfterPost:browse:10"}, TDataSetState::dsBrowse, 10},
        {"insert, cancel", Rows(), [](TTable& t) { t.GotoBookmark(qint64(3)); t.Insert(); t.Cancel(); },
         {"AfterInsert:insert:"}, TDataSetState::dsBrowse, 3},
        {"delete", Rows(), [](TTable& t) { t.GotoBookmark(qint64(1)); t.Delete(); },
         {"BeforeDelete:browse:1", "AfterDelete:browse:2"}, TDataSetState::dsBrowse, 2},
        {"edit, delete", Rows(), [](TTable& t) { t.GotoBookmark(qint64(2)); t.Edit(); t.Delete(); },
         {"BeforeEdit:browse:2", "BeforeDelete:edit:2", "AfterDelete:browse:3"}, TDataSetState::dsBrowse, 3},
        {"insert, delete", Rows(), [](TTable& t) { t.Insert(); t.Delete(); },
         {"AfterInsert:insert:"}, TDataSetState::dsBrowse, 1},
        {"edit on an empty table", {}, [](TTable& t) { t.Edit(); },
         {"AfterInsert:insert:"}, TDataSetState::dsInsert, 0},
        {"bookmark while editing a changed record", Rows(),
         [](TTable& t) { t.Edit(); Set(t, "City", QStringLiteral("Nice")); t.GotoBookmark(qint64(3)); },
         {"BeforeEdit:browse:1", "AfterPost:browse:1"}, TDataSetState::dsBrowse, 3},
        {"bookmark while editing an unchanged record", Rows(),
         [](TTable& t) { t.Edit(); Set(t, "City", QStringLiteral("Paris")); t.GotoBookmark(qint64(3)); },
         {"BeforeEdit:browse:1"}, TDataSetState::dsBrowse, 3},
        {"bookmark while inserting nothing", Rows(), [](TTable& t) { t.Insert(); t.GotoBookmark(qint64(2)); },
         {"AfterInsert:insert:"}, TDataSetState::dsBrowse, 2},
        {"no bookmark while editing", Rows(),
         [](TTable& t) { t.Edit(); Set(t, "City", QStringLiteral("Nice")); t.GotoBookmark(TBookmark()); },
         {"BeforeEdit:browse:1"}, TDataSetState::dsEdit, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(c.rows, Options());
        auto table = OpenTable(db);
        // Attached once the table is open, so the list holds just what the case's own calls raise.
        EventLog log(*table);

        // Moving to a bookmark ends a pending edit first. With City changed from Paris to Nice the
        // record is posted, giving AfterPost on 1 before the table moves to 3. With Paris typed
        // over Paris nothing differs, so the edit ends without a post. An empty bookmark moves
        // nowhere and leaves the edit open.
        c.act(*table);

        EXPECT_EQ(log.events, c.events);
        EXPECT_EQ(table->State(), c.state);
        // The insert that an edit on an empty table turns into has no key to compare, so its case
        // passes 0 and is judged by state and events alone.
        if (c.current != 0) {
            EXPECT_EQ(CurrentCustNo(*table), c.current);
        }
    }
}

TEST_P(TableEdit, shouldWriteAPostedEditAndReReadIt)
{
    // The server's trigger function brings its own path: the program's
    // sessions search only the catalogue.
    auto options = Options();
    options.ddl = DatabaseFixture::DemoSchema()
        + Dialect(";CREATE TRIGGER Tidy AFTER UPDATE OF City ON CUSTOMER BEGIN "
                  "UPDATE CUSTOMER SET Street = 'moved' WHERE CustNo = new.CustNo; END",
                  ";CREATE FUNCTION tidy() RETURNS trigger LANGUAGE plpgsql SET search_path FROM CURRENT AS $$ BEGIN "
                  "UPDATE CUSTOMER SET Street = 'moved' WHERE CustNo = NEW.CustNo; RETURN NULL; END $$;"
                  "CREATE TRIGGER Tidy AFTER UPDATE OF City ON CUSTOMER FOR EACH ROW EXECUTE FUNCTION tidy()");
    DatabaseFixture db(Rows(), options);
    auto table = OpenTable(db);
    table->GotoBookmark(qint64(2));
    table->Edit();
    Set(*table, "City", QStringLiteral("Nice"));
    EXPECT_TRUE(table->Modified());

    table->Post();

    EXPECT_FALSE(table->Modified());
    EXPECT_EQ(db.Rows()[1], (CustomerRow{2, QStringLiteral("Beta"), QStringLiteral("Nice"), QStringLiteral("France")}));
    // What the database did on its own shows: the record was read back.
    EXPECT_EQ(table->FieldByName(QStringLiteral("Street"))->AsString(), QStringLiteral("moved"));
}

// Whatever record AfterPost goes to, the one just posted included, is read
// from the database: what another user wrote since the post's own read shows,
// during AfterPost and once the post is over however it ended.
TEST_P(TableEdit, shouldReadFromTheDatabaseWhateverRecordAfterPostGoesTo)
{
    for (const bool afterPostRaises : {false, true}) {
        SCOPED_TRACE(afterPostRaises ? "AfterPost raises" : "AfterPost returns");
        DatabaseFixture db(Rows(), Options());
        auto table = OpenTable(db);
        QStringList seen;
        table->AfterPost = [&](TDataSet* dataSet) {
            db.Execute(QStringLiteral("UPDATE CUSTOMER SET City = 'Lille' WHERE CustNo IN (2, 3)"));
            dataSet->GotoBookmark(qint64(2));
            seen << dataSet->FieldByName(QStringLiteral("City"))->AsString();
            dataSet->GotoBookmark(qint64(3));
            seen << dataSet->FieldByName(QStringLiteral("City"))->AsString();
            dataSet->GotoBookmark(qint64(2));
            seen << dataSet->FieldByName(QStringLiteral("City"))->AsString();
            if (afterPostRaises)
                throw EDatabaseError(QStringLiteral("refused by the handler"));
        };
        table->GotoBookmark(qint64(2));
        table->Edit();
        Set(*table, "City", QStringLiteral("Nice"));
        if (afterPostRaises)
            EXPECT_THROW(table->Post(), EDatabaseError);
        else
            table->Post();
        table->AfterPost = nullptr;
        table->GotoBookmark(qint64(2));
        seen << table->FieldByName(QStringLiteral("City"))->AsString();

        EXPECT_EQ(seen, (QStringList{QStringLiteral("Lille"), QStringLiteral("Lille"), QStringLiteral("Lille"),
                                     QStringLiteral("Lille")}));
    }
}

TEST_P(TableEdit, shouldWriteOnlyTheColumnsTheEditChanged)
{
    auto options = Options();
    options.ddl = DatabaseFixture::DemoSchema()
        + Dialect(";CREATE TABLE Touched (Name TEXT);"
                  "CREATE TRIGGER C1 AFTER UPDATE OF Company ON CUSTOMER BEGIN INSERT INTO Touched VALUES ('Company'); END;"
                  "CREATE TRIGGER C2 AFTER UPDATE OF City ON CUSTOMER BEGIN INSERT INTO Touched VALUES ('City'); END;"
                  "CREATE TRIGGER C3 AFTER UPDATE OF Country ON CUSTOMER BEGIN INSERT INTO Touched VALUES ('Country'); END;"
                  "CREATE TRIGGER C4 AFTER UPDATE OF Street ON CUSTOMER BEGIN INSERT INTO Touched VALUES ('Street'); END",
                  ";CREATE TABLE Touched (Name TEXT);"
                  "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql SET search_path FROM CURRENT AS $$ BEGIN "
                  "INSERT INTO Touched VALUES (TG_ARGV[0]); RETURN NULL; END $$;"
                  "CREATE TRIGGER C1 AFTER UPDATE OF Company ON CUSTOMER FOR EACH ROW EXECUTE FUNCTION touch('Company');"
                  "CREATE TRIGGER C2 AFTER UPDATE OF City ON CUSTOMER FOR EACH ROW EXECUTE FUNCTION touch('City');"
                  "CREATE TRIGGER C3 AFTER UPDATE OF Country ON CUSTOMER FOR EACH ROW EXECUTE FUNCTION touch('Country');"
                  "CREATE TRIGGER C4 AFTER UPDATE OF Street ON CUSTOMER FOR EACH ROW EXECUTE FUNCTION touch('Street')");
    DatabaseFixture db(Rows(), options);
    auto table = OpenTable(db);
    table->Edit();
    Set(*table, "Company", QStringLiteral("Alpha"));  // the same value: not a change
    Set(*table, "City", QStringLiteral("Nice"));

    table->Post();

    EXPECT_EQ(db.Scalar(Dialect("SELECT group_concat(Name) FROM Touched", "SELECT string_agg(Name, ',') FROM Touched"))
                  .toString(),
              QStringLiteral("City"));
}

TEST_P(TableEdit, shouldInsertAndLeaveUnsetColumnsToTheirDefaults)
{
    auto options = Options();
    // Country has a default and City has none, which separates the two outcomes for a column left
    // unset. If the insert named Country with a null, the default would not apply and the column
    // would stay null.
    options.ddl = QStringLiteral("CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                                 "City VARCHAR(20), Country VARCHAR(20) DEFAULT 'Nowhere')");
    DatabaseFixture db({}, options);
    auto table = OpenTable(db);
    table->Insert();
    // Blanks around a number are ignored: " 42 " becomes the key 42, as the bookmark below
    // confirms.
    Set(*table, "CustNo", QStringLiteral(" 42 "));
    Set(*table, "Company", QStringLiteral("Zeta"));

    table->Post();

    // The table was empty when opened, so the post must also take it out of its empty,
    // end-of-table condition and make the new record current.
    EXPECT_FALSE(table->IsEmpty());
    EXPECT_FALSE(table->Eof());
    EXPECT_EQ(table->GetBookmark(), TBookmark(qint64(42)));
    EXPECT_EQ(table->FieldByName(QStringLiteral("Country"))->AsString(), QStringLiteral("Nowhere"));
    EXPECT_EQ(db.Rows(), QList<CustomerRow>({{42, QStringLiteral("Zeta"), QString(), QStringLiteral("Nowhere")}}));
}

TEST_P(TableEdit, shouldMakeTheNextRecordCurrentAfterADeleteElseThePrevious)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    table->GotoBookmark(qint64(2));

    table->Delete();
    EXPECT_EQ(CurrentCustNo(*table), 3);
    // Walking on from the current record finds 3 alone, since 1 lies before it and 2 is gone.
    EXPECT_EQ(WalkRest(*table), QList<qint64>({3}));

    table->Delete();  // the last one in index order
    EXPECT_EQ(CurrentCustNo(*table), 1);
    // There was no record after the deleted one, yet the table stands on a real record again, so
    // it doesn't count as being at the end.
    EXPECT_FALSE(table->Eof());

    table->Delete();  // the only one
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_TRUE(table->Eof());
    EXPECT_TRUE(db->Rows().isEmpty());
    EXPECT_EQ(ErrorOf([&] { table->Delete(); }), QStringLiteral("Table1: Cannot perform this operation on an empty dataset"));
}

// Each case types something that can't be stored and then posts. The refusal must leave everything
// as it was: same state, same typed text, no event, no change in the database, so that a user can
// correct the input and post again.
TEST_P(TableEdit, shouldRefuseABadPostAndKeepStateAndTypedValues)
{
    const struct {
        const char* name;
        // Brings the table up to the point just before the post. Blanks include the tab and the
        // no-break space, so text made of these counts as empty. Length is counted in characters,
        // not bytes: "Saint-Rémy-de-Provence-Sud" has 26, though its é takes two bytes in UTF-8.
        // Cases that edit without moving first work on record 1; giving it company Beta and city
        // Lyon collides with record 2, because both are in France.
        std::function<void(TTable&)> type;
        const char* message;
    } cases[] = {
        {"required text left empty",
         [](TTable& t) { t.Edit(); Set(t, "City", QStringLiteral("Nice")); Set(t, "Company", QString()); },
         "Table1: Field 'Company' must have a value"},
        {"required text of only blanks",
         [](TTable& t) { t.Edit(); Set(t, "Company", QStringLiteral(" \t\u00A0 ")); },
         "Table1: Field 'Company' must have a value"},
        {"key left empty",
         [](TTable& t) { t.Insert(); Set(t, "City", QStringLiteral("Nice")); Set(t, "Company", QStringLiteral("Delta")); },
         "Table1: Field 'CustNo' must have a value"},
        {"too long",
         [](TTable& t) { t.Edit(); Set(t, "City", QStringLiteral("Saint-Rémy-de-Provence-Sud")); },
         "Table1: Value of field 'City' is too long: 26 characters, at most 20"},
        {"duplicate key",
         [](TTable& t) { t.Insert(); Set(t, "CustNo", QStringLiteral("3")); Set(t, "Company", QStringLiteral("Delta")); },
         "Table1: Key violation: a record with CustNo 3 already exists"},
        {"duplicate place in the tree",
         [](TTable& t) { t.Edit(); Set(t, "Company", QStringLiteral("Beta")); Set(t, "City", QStringLiteral("Lyon")); },
         "Table1: Key violation: a record with Country 'France', City 'Lyon' and Company 'Beta' already exists"},
        {"changed key onto another record",
         [](TTable& t) { t.Edit(); Set(t, "CustNo", QStringLiteral("2")); },
         "Table1: Key violation: a record with CustNo 2 already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(Rows(), Options());
        auto table = OpenTable(db);
        c.type(*table);
        // Remembered rather than fixed, because some cases edit and others insert.
        const TDataSetState state = table->State();
        QStringList typed;
        for (const TField* field : table->Fields())
            typed << field->AsString();
        // Attached after the typing, so BeforeEdit or AfterInsert from the preparation is not in
        // the list and an empty list means that the refused post raised nothing.
        EventLog log(*table);

        EXPECT_EQ(ErrorOf([&] { table->Post(); }), Folded(c.message));

        EXPECT_EQ(table->State(), state);
        QStringList after;
        for (const TField* field : table->Fields())
            after << field->AsString();
        EXPECT_EQ(after, typed);
        EXPECT_TRUE(log.events.isEmpty());
        // Covers the acceptable values as well: in the first case the valid City must not be
        // written when Company is refused.
        EXPECT_EQ(db.Rows(), Rows());
    }
}

TEST_P(TableEdit, shouldTakeTextOnlyAsTheFieldTypeAllows)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    TField* custNo = table->FieldByName(QStringLiteral("CustNo"));
    TField* company = table->FieldByName(QStringLiteral("Company"));

    EXPECT_EQ(ErrorOf([&] { custNo->SetAsString(QStringLiteral("5")); }),
              QStringLiteral("Table1: Dataset not in edit or insert mode"));

    table->Edit();
    EXPECT_EQ(ErrorOf([&] { custNo->SetAsString(QStringLiteral("12a")); }),
              Folded("Table1: '12a' is not a valid integer value for field 'CustNo'"));
    // The refused text leaves the earlier value in place instead of clearing it or keeping the
    // leading 12.
    EXPECT_EQ(custNo->AsString(), QStringLiteral("1"));
    custNo->SetAsString(QStringLiteral("+15"));
    // The field holds a number, not the typed text, so the plus sign is gone.
    EXPECT_EQ(custNo->Value(), QVariant(qlonglong(15)));
    // Empty text is accepted by an integer field and means null. That a key needs a value is
    // checked later, at the post.
    custNo->SetAsString(QString());
    EXPECT_TRUE(custNo->IsNull());

    // Judges one character by itself, without regard to its position; whether the whole text is a
    // number is decided by SetAsString.
    for (QChar c : QStringLiteral("0123456789+-"))
        EXPECT_TRUE(custNo->IsValidChar(c)) << int(c.unicode());
    // The last character is an Arabic-Indic digit. Unicode classes it as a digit, but an integer
    // field takes just the ASCII ones.
    for (QChar c : QStringLiteral("a .eE٣"))
        EXPECT_FALSE(custNo->IsValidChar(c)) << int(c.unicode());
    for (QChar c : QStringLiteral("a .é-9"))
        EXPECT_TRUE(company->IsValidChar(c)) << int(c.unicode());
    EXPECT_FALSE(company->IsValidChar(QChar(0)));
    // Text from elsewhere than the keyboard can carry a NUL too, so setting the whole text checks
    // for it as well as IsValidChar, and the old value stays.
    EXPECT_EQ(ErrorOf([&] { company->SetAsString(QStringLiteral("Al") + QChar(0) + QStringLiteral("pha")); }),
              FoldedFor(GetParam(), QStringLiteral("Table1: Field 'Company' cannot hold the character NUL")));
    EXPECT_EQ(company->AsString(), QStringLiteral("Alpha"));
}

// A schema may declare that a conflict is resolved by replacing the rows in
// the way; a post must be refused instead, and no other record deleted.
TEST_P(TableEdit, shouldRefuseAPostWhereTheSchemaWouldReplaceOtherRecords)
{
    if (OnPostgres())
        GTEST_SKIP() << "a schema's ON CONFLICT clause is SQLite's";
    // Both names differ from an existing one in case alone: ALPHA meets Alpha of record 1, and
    // gamma, typed into record 2, meets Gamma of record 3.
    const struct {
        const char* name;
        std::function<void(TTable&)> type;
    } cases[] = {
        {"insert", [](TTable& t) { t.Insert(); Set(t, "CustNo", QStringLiteral("9")); Set(t, "Company", QStringLiteral("ALPHA")); }},
        {"edit", [](TTable& t) { t.GotoBookmark(qint64(2)); t.Edit(); Set(t, "Company", QStringLiteral("gamma")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Options();
        // With REPLACE, SQLite deletes the conflicting row and lets the statement succeed, so an
        // insert of 9 would silently remove record 1. NOCASE makes the constraint compare without
        // regard to ASCII case.
        options.ddl = QStringLiteral("CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                                     "City VARCHAR(20), Country VARCHAR(20), "
                                     "UNIQUE (Company COLLATE NOCASE) ON CONFLICT REPLACE)");
        DatabaseFixture db(Rows(), options);
        auto table = OpenTable(db);
        c.type(*table);
        const TDataSetState state = table->State();

        // The reason given here is SQLite's own constraint message, placed behind the table's
        // usual key violation prefix.
        EXPECT_EQ(ErrorOf([&] { table->Post(); }), QStringLiteral("Table1: Key violation: UNIQUE constraint failed: CUSTOMER.Company"));

        EXPECT_EQ(db.Rows(), Rows());
        EXPECT_EQ(table->State(), state);
    }
}

// Another program may have stored bytes that are no UTF-8 in a text column.
// The record shows them with replacement characters and can still be
// edited and deleted: the check that it is unchanged compares the bytes.
TEST_P(TableEdit, shouldEditAndDeleteARecordWhoseTextIsNotUtf8)
{
    if (OnPostgres())
        GTEST_SKIP() << "the server keeps no text that is not valid in its encoding";
    const struct {
        const char* name;
        // The literal for the lone continuation byte is split in two because a hex escape takes in
        // all hex digits that follow, and the B and e of Beta are such digits.
        QByteArray bytes;
    } cases[] = {
        {"a byte that never starts a character", QByteArray("Be\xFFta")},
        {"a lone continuation byte", QByteArray("\x80""Beta")},
        {"an overlong encoding", QByteArray("Be\xC0\x80ta")},
        {"an encoded surrogate", QByteArray("Be\xED\xA0\x80ta")},
        {"a cut-off character", QByteArray("Beta\xE2\x82")},
        {"Latin-1 text", QByteArray("B\xE9ta")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(Rows(), Options());
        // The bytes are bound as a blob, and the cast relabels them as text without changing them.
        // Without it the column would hold a blob, which is not the situation meant here; the
        // check of typeof below makes sure of that.
        db.Execute(QStringLiteral("UPDATE CUSTOMER SET Company = CAST(? AS TEXT), City = CAST(? AS TEXT) WHERE CustNo = 2"),
                   {c.bytes, c.bytes});
        ASSERT_EQ(db.Scalar(QStringLiteral("SELECT typeof(Company) FROM CUSTOMER WHERE CustNo = 2")).toString(), QStringLiteral("text"));
        auto table = OpenTable(db);
        table->GotoBookmark(qint64(2));

        EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), QString::fromUtf8(c.bytes));
        // Guards the samples themselves: had the bytes been valid UTF-8, the case would prove
        // nothing.
        EXPECT_TRUE(table->FieldByName(QStringLiteral("Company"))->AsString().contains(QChar::ReplacementCharacter));

        table->Edit();
        // Changes a readable column, so the post has to find the record again while its other
        // columns hold bytes that can't be recovered from the displayed text.
        Set(*table, "Country", QStringLiteral("Belgium"));
        table->Post();
        EXPECT_EQ(db.Scalar(QStringLiteral("SELECT Country FROM CUSTOMER WHERE CustNo = 2")).toString(), QStringLiteral("Belgium"));
        // Read as a blob to get the stored bytes, since reading text would decode them and hide a
        // difference.
        EXPECT_EQ(db.Scalar(QStringLiteral("SELECT CAST(Company AS BLOB) FROM CUSTOMER WHERE CustNo = 2")).toByteArray(), c.bytes)
            << "a column the edit did not change keeps its bytes";
        QList<qint64> walked = WalkAll(*table);  // in the order of the bytes
        // The damaged bytes can move record 2: a value starting with byte 0x80 sorts after ASCII
        // letters. Sorting the keys leaves the question whether the walk met each record exactly
        // once.
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked, QList<qint64>({1, 2, 3}));

        // The walk has moved the table, so it has to return to record 2 before the delete.
        table->GotoBookmark(qint64(2));
        table->Delete();
        EXPECT_EQ(db.Rows().size(), 2);
    }
}

TEST_P(TableEdit, shouldRefuseEditingOperationsOutOfState)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);

    EXPECT_EQ(ErrorOf([&] { table->Post(); }), QStringLiteral("Table1: Dataset not in edit or insert mode"));
    table->Cancel();  // nothing to cancel: nothing happens
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);

    table->Close();
    // Being closed is reported ahead of anything about the edit state, with the same message for
    // editing and for moving.
    EXPECT_EQ(ErrorOf([&] { table->Edit(); }), QStringLiteral("Table1: Cannot perform this operation on a closed dataset"));
    EXPECT_EQ(ErrorOf([&] { table->First(); }), QStringLiteral("Table1: Cannot perform this operation on a closed dataset"));
}

TEST_P(TableEdit, shouldStayInBrowseStateWhenBeforeEditAborts)
{
    auto db = MakeDatabase(Rows());
    auto table = OpenTable(*db);
    // The handler runs before the state changes, so an exception from it stops the edit before it
    // has begun. It reaches the caller, and nothing has to be cancelled afterwards.
    table->BeforeEdit = [](TDataSet*) { throw EAbort(); };

    EXPECT_THROW(table->Edit(), EAbort);
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
}

// The tests above are only patterns until this creates them once per backend; BackendName supplies
// the suffix that tells the runs apart.
INSTANTIATE_TEST_SUITE_P(Backends, TableEdit, AllBackends(), BackendName);

} // namespace
