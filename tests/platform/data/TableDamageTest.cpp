/*
 * Runs tables against SQLite files that are spoiled, moved away or locked at a chosen moment, and
 * compares the resulting error text and table state. The order is the point of each test: the
 * table is opened, and where needed put into edit, before the harm is done, except where opening
 * itself has to fail. Damage and a missing file must leave the table read-only, while a lock must
 * leave it modifiable.
 */
#include "TableTestBase.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>

// A database file that turns out damaged, vanishes or stays locked while the
// table uses it: every failure says what happened, and a file that can no
// longer be trusted is written no more.

namespace {

class TableDamage : public TableTest {
protected:
    // Enough customers for many pages, each with its own street as a marker.
    std::unique_ptr<DatabaseFixture> MakeLargeDatabase(int count = 200) const
    {
        QList<CustomerRow> rows;
        // Zero padding makes text order equal number order, so Co001 comes first in Company order.
        // Past 999 that breaks: Co1000 sorts before Co101.
        for (int i = 1; i <= count; ++i)
            rows << CustomerRow{i, QStringLiteral("Co%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("City"),
                                QStringLiteral("Land")};
        auto db = MakeDatabase(rows);
        // hex(zeroblob(80)) adds 160 characters to the 11 of the marker, so 200 rows hold over
        // 34,000 bytes of streets and customers 1 and 180 lie on different pages.
        db->Execute(QStringLiteral("UPDATE CUSTOMER SET Street = printf('street-%03d-', CustNo) || hex(zeroblob(80))"));
        return db;
    }

    // Must give the same bytes as the printf in MakeLargeDatabase, since the page to damage is
    // found by this text. The closing dash keeps a marker from matching the start of a longer
    // number.
    static QByteArray StreetOf(int custNo) { return QStringLiteral("street-%1-").arg(custNo, 3, 10, QLatin1Char('0')).toLatin1(); }
};

TEST_P(TableDamage, shouldTurnReadOnlyWhenAPageIsFoundDamagedLater)
{
    const struct {
        const char* name;
        bool editing;  // the damaged record is being edited when it is posted
    } cases[] = {{"reading the record", false}, {"posting an edit of it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = MakeLargeDatabase();
        auto table = OpenTable(*db);
        // The edit has to begin while the page is still readable, so that the failure falls to
        // Post and not to GotoBookmark or Edit.
        if (c.editing) {
            table->GotoBookmark(qint64(180));
            table->Edit();
            table->FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Elsewhere"));
        }
        ASSERT_TRUE(table->CanModify());
        db->DamagePageHolding(StreetOf(180));
        // Created after Edit, so the spy counts only changes caused by the failure.
        QSignalSpy stateChanged(table.get(), &TDataSet::StateChanged);

        const QString message = ErrorOf([&] { c.editing ? table->Post() : table->GotoBookmark(qint64(180)); });

        const QString start = QStringLiteral("Table1: The database file '%1' is damaged: ").arg(db->DatabasePath());
        EXPECT_TRUE(message.startsWith(start)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(c.editing ? QStringLiteral("the record was not saved. The table is read-only from now on")
                                               : QStringLiteral("the record could not be read. The table is read-only from now on")))
            << message.toStdString();
        EXPECT_FALSE(table->CanModify());
        EXPECT_GE(stateChanged.count(), 1);
        EXPECT_EQ(table->State(), TDataSetState::dsBrowse) << "an edit that can no longer be posted is left";
        // mid(8) drops the 8 characters of "Table1: ", as the reason is kept without the
        // component's name.
        EXPECT_TRUE(table->ReadOnlyReason().startsWith(start.mid(8))) << table->ReadOnlyReason().toStdString();
        EXPECT_EQ(ErrorOf([&] { table->Insert(); }), QStringLiteral("Table1: Cannot modify a read-only dataset"));
    }
}

TEST_P(TableDamage, shouldRefuseToOpenAFileFoundDamagedWhileOpening)
{
    auto db = MakeLargeDatabase();
    db->DamagePageHolding(StreetOf(1));  // the first record in Company order
    TTable table;
    table.setObjectName(QStringLiteral("Table1"));
    table.SetDatabaseName(db->Alias());
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.SetIndexFieldNames(QStringLiteral("Company"));

    const QString message = ErrorOf([&] { table.Open(); });

    EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: The database file '%1' is damaged: ").arg(db->DatabasePath())))
        << message.toStdString();
    // A table that never opened has no state to turn read-only, so the message must not speak of
    // it.
    EXPECT_FALSE(message.contains(QStringLiteral("read-only"))) << message.toStdString();
    EXPECT_FALSE(table.Active());
}

TEST_P(TableDamage, shouldSayTheFileWasMovedAwayWhileOpen)
{
    for (const char* how : {"renamed", "deleted"}) {
        SCOPED_TRACE(how);
        auto db = MakeDatabase({{1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")}});
        auto table = OpenTable(*db);
        // Editing starts while the file is in place, which leaves Post as the step that meets the
        // loss.
        table->Edit();
        table->FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Nice"));
        if (qstrcmp(how, "renamed") == 0)
            ASSERT_TRUE(QFile::rename(db->DatabasePath(), db->DatabasePath() + QStringLiteral(".old")));
        else
            ASSERT_TRUE(QFile::remove(db->DatabasePath()));

        const QString message = ErrorOf([&] { table->Post(); });

        EXPECT_EQ(message, QStringLiteral("Table1: The database file '%1' was moved or deleted while it was open; the record "
                                          "was not saved. The table is read-only from now on")
                               .arg(db->DatabasePath()));
        EXPECT_FALSE(table->CanModify());
    }
}

TEST_P(TableDamage, shouldWordAReadBlockedByALockLikeABlockedWrite)
{
    auto options = Options();
    // Each blocked call below waits for the lock until this timeout, so a short one keeps the test
    // quick.
    options.busyTimeoutMs = 100;
    DatabaseFixture db({{1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")},
                        {2, QStringLiteral("Beta"), QStringLiteral("Lyon"), QStringLiteral("France")}},
                       options);
    auto table = OpenTable(db);
    // Without this turn of the event loop the walk's read lock could still be held, and BEGIN
    // EXCLUSIVE would itself be refused.
    QCoreApplication::processEvents();  // the walk of the open lets go of the file
    db.Execute(QStringLiteral("BEGIN EXCLUSIVE"));  // another user in the middle of writing keeps readers out

    EXPECT_EQ(ErrorOf([&] { table->GotoBookmark(qint64(2)); }),
              QStringLiteral("Table1: The database is locked by another user; the record could not be read. Try again later"));
    EXPECT_EQ(ErrorOf([&] { table->First(); }),
              QStringLiteral("Table1: The database is locked by another user; the records could not be read. Try again later"));
    EXPECT_EQ(ErrorOf([&] { table->RecordCount(); }),
              QStringLiteral("Table1: The database is locked by another user; the records could not be counted. Try again later"));
    EXPECT_TRUE(table->CanModify()) << "a lock passes; the table stays as it was";
    auto other = std::make_unique<TTable>();
    other->setObjectName(QStringLiteral("Table2"));
    other->SetDatabaseName(db.Alias());
    other->SetTableName(QStringLiteral("CUSTOMER.DB"));
    EXPECT_EQ(ErrorOf([&] { other->Open(); }),
              QStringLiteral("Table2: The database is locked by another user; the table could not be opened. Try again later"));

    // Ends the lock, after which the same bookmark that failed above must work on the same open
    // table, without reopening it.
    db.Execute(QStringLiteral("ROLLBACK"));
    table->GotoBookmark(qint64(2));
    EXPECT_EQ(CurrentCustNo(*table), 2);
}

// SQLite only, because the tests damage, rename and lock a single database file and use its own
// SQL, such as zeroblob and BEGIN EXCLUSIVE.
INSTANTIATE_TEST_SUITE_P(Backends, TableDamage, ::testing::Values(DatabaseBackend::Sqlite), BackendName);

} // namespace
