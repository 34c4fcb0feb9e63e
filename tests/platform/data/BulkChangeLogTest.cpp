#include "platform/application/Exception.h"
#include "platform/data/BulkInsert.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"

#include "support/DatabaseFixture.h"

#include <QByteArray>
#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <thread>

// A bulk insert into an SQLite table whose only triggers are the change
// log's writes the log itself, with the triggers off for its rows: the log
// and its history must come out as the triggers would have left them, and
// every other write of the connection must fire the triggers again.

namespace {

const QList<CustomerRow> kRows = {{1, "Alpha", "Paris", "France"}, {2, "Beta", "Lyon", "France"}};

std::unique_ptr<DatabaseDriver> OpenDriver(const DatabaseFixture& db)
{
    const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
    std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    return driver;
}

void Insert(DatabaseDriver& driver, qint64 from, qint64 count, bool commit = true)
{
    std::unique_ptr<BulkInsert> insert =
        driver.BeginBulkInsert(QStringLiteral("CUSTOMER"), {"CustNo", "Company", "City", "Country", "Phone"});
    for (qint64 key = from; key < from + count; ++key) {
        // The insert reads the text when the row ends.
        const QByteArray company = "Company " + QByteArray::number(key);
        const QByteArray phone = "it's " + QByteArray::number(key);
        insert->Integer(key);
        insert->Text(company);
        insert->Text("Oslo");
        insert->Text("Norway");
        if (key % 3 == 0)
            insert->Null();
        else
            insert->Text(phone);
        insert->EndRow();
    }
    if (commit)
        insert->Commit();
}

// The log and its history, all but the times, and the number the next
// entry takes.
QString LogOf(const DatabaseFixture& db)
{
    return db.Scalar("SELECT group_concat(line, '|') FROM (SELECT l.seq || l.kind || l.\"key\" || ':' || "
                     "coalesce(h.changed_by, '-') || ':' || coalesce(h.old_values, '-') || ':' || coalesce(h.new_values, '-') AS line "
                     "FROM CUSTOMER_CHANGES AS l LEFT JOIN CUSTOMER_CHANGES_VALUES AS h USING (seq) ORDER BY l.seq)")
               .toString()
         + " next " + db.Scalar("SELECT seq FROM sqlite_sequence WHERE name = 'CUSTOMER_CHANGES'").toString()
         + " history " + db.Scalar("SELECT count(*) FROM CUSTOMER_CHANGES_VALUES").toString();
}

struct Imported {
    QString log;
    qint64 otherTriggerRows = 0;
};

// rows customers inserted in bulk after two changes of the fixture's, into a
// table with the log alone or with another trigger of its own beside it (so
// that every row fires the triggers).
Imported ImportInto(qint64 rows, bool otherTrigger)
{
    DatabaseFixture db(kRows);
    ChangeLog::Install(db.Alias(), QStringLiteral("CUSTOMER.DB"));
    db.Execute("CREATE TABLE seen (n INTEGER NOT NULL)");
    db.Execute("INSERT INTO seen VALUES (0)");
    if (otherTrigger)
        db.Execute("CREATE TRIGGER counted AFTER INSERT ON CUSTOMER BEGIN UPDATE seen SET n = n + 1; END");
    db.Execute("UPDATE CUSTOMER SET Phone = 'x' WHERE CustNo = 1");
    db.Execute("DELETE FROM CUSTOMER WHERE CustNo = 2");
    auto driver = OpenDriver(db);
    Insert(*driver, 10, rows);
    return {LogOf(db), db.Scalar("SELECT n FROM seen").toLongLong()};
}

TEST(BulkChangeLogTest, shouldLeaveTheLogAsTheTriggersWouldForEveryRow)
{
    for (const qint64 rows : {qint64(5), qint64(ChangeLog::kKeepEntries) + 7}) {
        SCOPED_TRACE(rows);
        const Imported byTriggers = ImportInto(rows, true);
        EXPECT_EQ(byTriggers.otherTriggerRows, rows) << "a trigger of the table's own fires for every row";
        const Imported byItself = ImportInto(rows, false);
        EXPECT_EQ(byItself.otherTriggerRows, 0);
        EXPECT_EQ(byItself.log, byTriggers.log);
        EXPECT_TRUE(byItself.log.contains(QString::number(rows + 2) + "I" + QString::number(rows + 9) + ":"))
            << "the newest row's entry, numbered as if every row took one";
    }
}

// Triggers are off only for the bulk insert's rows: a write of the same
// connection after it, committed or given up, is logged.
TEST(BulkChangeLogTest, shouldLogTheConnectionsNextWritesAgain)
{
    DatabaseFixture db(kRows);
    ChangeLog::Install(db.Alias(), QStringLiteral("CUSTOMER.DB"));
    auto driver = OpenDriver(db);
    auto update = [&](const char* phone) {
        driver->BeginWrite();
        driver->Execute(QStringLiteral("UPDATE CUSTOMER SET Phone = ? WHERE CustNo = 1"), {QString::fromLatin1(phone)});
        driver->Commit();
    };
    update("before");
    Insert(*driver, 10, 3, false);
    update("given up");
    Insert(*driver, 20, 3);
    update("committed");
    EXPECT_EQ(db.Scalar("SELECT group_concat(kind || \"key\", ' ') FROM (SELECT * FROM CUSTOMER_CHANGES ORDER BY seq)").toString(),
              "U1 U1 I20 I21 I22 U1");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM CUSTOMER_CHANGES_VALUES WHERE changed_by IS NOT NULL").toInt(), 6)
        << "each of this program's entries names its writer";
}

// Another program adds a trigger of its own while the import waits for the
// write lock: the import sees the table as it is once it may write, so the
// trigger fires for every row.
TEST(BulkChangeLogTest, shouldFireATriggerAddedWhileTheImportWaitedToWrite)
{
    DatabaseFixture db(kRows);
    ChangeLog::Install(db.Alias(), QStringLiteral("CUSTOMER.DB"));
    db.Execute("CREATE TABLE seen (n INTEGER NOT NULL)");
    db.Execute("INSERT INTO seen VALUES (0)");
    auto driver = OpenDriver(db);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.DatabasePath().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; "
                                  "CREATE TRIGGER counted AFTER INSERT ON CUSTOMER BEGIN UPDATE seen SET n = n + 1; END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string failure;
    std::thread import([&] {
        try {
            Insert(*driver, 10, 5);
        } catch (const Exception& error) {
            failure = error.Message().toStdString();
        }
    });
    // The import looks at the table at once and then waits (up to the
    // alias's busy timeout) for the lock the other program holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    import.join();
    sqlite3_close(other);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(db.Scalar("SELECT n FROM seen").toLongLong(), 5) << "the other program's trigger fires for each row";
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM CUSTOMER_CHANGES WHERE kind = 'I'").toLongLong(), 5);
}

} // namespace
