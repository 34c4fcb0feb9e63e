#include "TableTestBase.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

// The demo database tool, run as the program's users run it.

namespace {

struct ToolRun {
    int exitCode;
    QString output;
};

ToolRun DemoDb(const QStringList& arguments)
{
    QProcess process;
    // Both output streams are read as one, so a test finds a message whichever stream the tool
    // wrote it to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(DEMO_DB_EXE), arguments);
    // Two minutes leave room for the runs that write 20000 records.
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// The sets count distinct values, while companies keeps duplicates and order. A city name found in
// two countries counts twice in cities and once in cityNames, and places is as large as records
// only if no place occurs twice.
struct Walked {
    int records = 0;
    QSet<QString> countries;
    QSet<QString> cities;      // as country|city
    QSet<QString> cityNames;
    QSet<QString> places;      // country|city|company
    QStringList companies;     // in walking order
};

// Reads the table of the alias DBDEMOS, as the program does.
Walked WalkDbDemos()
{
    TTable table;
    table.SetDatabaseName(QStringLiteral("DBDEMOS"));
    // The engine drops the .DB extension, so this opens the table CUSTOMER.
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    // The index field decides the walking order, and with it the order of companies.
    table.SetIndexFieldNames(QStringLiteral("Company"));
    table.Open();
    Walked walked;
    for (table.First(); !table.Eof(); table.Next()) {
        const QString country = table.FieldByName(QStringLiteral("Country"))->AsString();
        const QString city = table.FieldByName(QStringLiteral("City"))->AsString();
        const QString company = table.FieldByName(QStringLiteral("Company"))->AsString();
        ++walked.records;
        walked.countries << country;
        walked.cities << country + u'|' + city;
        walked.cityNames << city;
        walked.places << country + u'|' + city + u'|' + company;
        walked.companies << company;
    }
    return walked;
}

// Reads the file through an alias, as the program does.
Walked WalkThroughAlias(const QString& path)
{
    // This fixture has to live until the walk has returned, since DBDEMOS is resolved through the
    // alias text written here.
    DatabaseFixture aliases;
    aliases.WriteAliasesText(QStringLiteral("[DBDEMOS]\npath=%1\n").arg(path).toUtf8());
    return WalkDbDemos();
}

TEST(DemoDb, shouldWriteTheInventedCustomers)
{
    QTemporaryDir folder;
    // The folder "sub" does not exist yet, so the tool has to create it.
    const QString path = folder.filePath(QStringLiteral("sub/demo.sqlite"));

    const ToolRun run = DemoDb({path});

    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const Walked walked = WalkThroughAlias(path);
    EXPECT_EQ(walked.records, 60);
    EXPECT_EQ(walked.countries.size(), 12);
    EXPECT_EQ(walked.places.size(), walked.records);  // every record its own place in the tree
    EXPECT_LT(walked.cityNames.size(), walked.cities.size()) << "a city name shared by two countries";
    EXPECT_TRUE(walked.cities.contains(QStringLiteral("Switzerland|Zürich")));
    QStringList sorted = walked.companies;
    // The expected order is that of the UTF-8 bytes. QString's own comparison goes by UTF-16 units
    // and would place characters beyond U+FFFF before some that come below them.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    EXPECT_EQ(walked.companies, sorted);
}

TEST(DemoDb, shouldKeepTheSchemasRulesInTheDatabase)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("demo.sqlite"));
    ASSERT_EQ(DemoDb({path}).exitCode, 0);
    {
        // The connection and its query live in a block of their own, because Qt wants no
        // QSqlDatabase or query left on a connection when removeDatabase is called.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo-db-test"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // The inner query picks the index that is not unique, and the outer one lists its columns,
        // which must be Company alone.
        ASSERT_TRUE(query.exec(QStringLiteral(
            "SELECT group_concat(name) FROM pragma_index_info("
            "(SELECT name FROM pragma_index_list('CUSTOMER') WHERE \"unique\" = 0))")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("Company"));
        // The same Country, City and Company again is refused.
        EXPECT_FALSE(query.exec(QStringLiteral(
            "INSERT INTO CUSTOMER (CustNo, Company, City, Country) "
            "SELECT CustNo + 1000, Company, City, Country FROM CUSTOMER LIMIT 1")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo-db-test"));
}

TEST(DemoDb, shouldNeverOverwriteUnlessAsked)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("demo.sqlite"));
    // 30 records instead of the default 60 tell a file that was kept from one that was written
    // anew.
    ASSERT_EQ(DemoDb({QStringLiteral("--records"), QStringLiteral("30"), path}).exitCode, 0);

    const ToolRun again = DemoDb({path});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.output.contains(QStringLiteral("exists"))) << again.output.toStdString();
    EXPECT_EQ(WalkThroughAlias(path).records, 30);

    EXPECT_EQ(DemoDb({QStringLiteral("--force"), path}).exitCode, 0);
    EXPECT_EQ(WalkThroughAlias(path).records, 60);
}

TEST(DemoDb, shouldWriteWhereTheAliasResolvesByDefaultAndKeepIt)
{
    DatabaseFixture aliases;
    const QString path = aliases.Folder() + QStringLiteral("/new/DBDEMOS.sqlite");
    aliases.WriteAliasesText(QStringLiteral("[DBDEMOS]\ndriver=sqlite\npath=%1\n").arg(path).toUtf8());

    // With no arguments the tool takes its target from the alias DBDEMOS, here a file in a folder
    // that does not exist yet.
    const ToolRun first = DemoDb({});
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));

    // An existing target is no error when the tool chose it by default: it exits with 0 and keeps
    // the file. The same file named as an argument gives exit code 1.
    const ToolRun second = DemoDb({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.output.contains(QStringLiteral("exists, kept"))) << second.output.toStdString();
}

TEST(DemoDb, shouldWriteTheSameSyntheticCustomersForTheSameSeed)
{
    QTemporaryDir folder;
    const QString a = folder.filePath(QStringLiteral("a.sqlite"));
    const QString b = folder.filePath(QStringLiteral("b.sqlite"));
    const QString c = folder.filePath(QStringLiteral("c.sqlite"));
    ASSERT_EQ(DemoDb({QStringLiteral("--records"), QStringLiteral("20000"), QStringLiteral("--seed"), QStringLiteral("7"), a}).exitCode, 0);
    ASSERT_EQ(DemoDb({QStringLiteral("--records"), QStringLiteral("20000"), QStringLiteral("--seed"), QStringLiteral("7"), b}).exitCode, 0);
    ASSERT_EQ(DemoDb({QStringLiteral("--records"), QStringLiteral("20000"), QStringLiteral("--seed"), QStringLiteral("8"), c}).exitCode, 0);

    const Walked first = WalkThroughAlias(a);
    EXPECT_EQ(first.records, 20000);
    // The lists are compared in walking order, duplicates included, so equal seeds must give the
    // same companies record for record.
    EXPECT_EQ(first.companies, WalkThroughAlias(b).companies);
    EXPECT_NE(first.companies, WalkThroughAlias(c).companies);
    EXPECT_EQ(first.countries.size(), 200);
    EXPECT_GT(first.cities.size(), 50);
    // More than 19000 different names among 20000 records means that over 95 percent are distinct.
    EXPECT_GT(QSet<QString>(first.companies.begin(), first.companies.end()).size(), 19000) << "mostly distinct companies";
}

// In a folder everyone may write to (as /tmp), another user can make the
// file demo-db writes into before renaming it into place, under the name it
// would take: the new database would then be that user's file, which that
// user could change at will. demo-db writes a file of its own making.
TEST(DemoDb, shouldWriteItsOwnFileInAFolderEveryoneMayWriteTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running demo-db as another user and making files of a third needs root";
    constexpr uid_t kUser = 65532;
    constexpr uid_t kAttacker = 65533;
    QTemporaryDir base;
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString shared = base.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString path = shared + QStringLiteral("/demo.sqlite");
    const QByteArray planted = QFile::encodeName(path + QStringLiteral(".partial"));
    {
        QFile file(QString::fromLocal8Bit(planted));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(planted.constData(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::chmod(planted.constData(), 0666), 0);

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([] {
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            ::_exit(99);
    });
    process.start(QStringLiteral(DEMO_DB_EXE), {path});
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_uid, kUser) << "the database is the user's own file";
    EXPECT_EQ(status.st_mode & 022, 0u) << "nobody else may write it";
    ASSERT_EQ(::stat(planted.constData(), &status), 0);
    EXPECT_EQ(status.st_size, 0) << "the other user's file is left as it was";
    EXPECT_EQ(WalkThroughAlias(path).records, 60);
}

class DemoDbOnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run, so the tests may use server
        // without checking it for null.
        if (!DatabaseFixture::PostgresAvailable())
            GTEST_SKIP() << DatabaseFixture::PostgresUnavailableReason().toStdString();
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        options.ddl = QStringLiteral("CREATE TABLE unrelated (x INTEGER)");  // no CUSTOMER table yet
        server = std::make_unique<DatabaseFixture>(QList<CustomerRow>{}, options);
    }

    // Held for the whole test, because DBDEMOS leads to this fixture's schema.
    std::unique_ptr<DatabaseFixture> server;
};

TEST_F(DemoDbOnServer, shouldWriteTheSameCustomersAsIntoAFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("demo.sqlite"));
    ASSERT_EQ(DemoDb({path}).exitCode, 0);
    const Walked fromFile = WalkThroughAlias(path);

    const ToolRun run = DemoDb({QStringLiteral("--alias"), QStringLiteral("DBDEMOS")});

    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const Walked fromServer = WalkDbDemos();
    EXPECT_EQ(fromServer.records, 60);
    EXPECT_EQ(fromServer.companies, fromFile.companies);
    EXPECT_EQ(fromServer.places, fromFile.places);
    // The definitions of this schema's indexes only (OFFSET 0 keeps the
    // filter first): another test's index dropped meanwhile cannot be read.
    EXPECT_EQ(server->Scalar(QStringLiteral("SELECT count(*) FROM (SELECT indexdef FROM pg_indexes WHERE schemaname = ? "
                                            "AND tablename = 'customer' OFFSET 0) AS i WHERE indexdef LIKE '%(company)'"),
                             {server->Schema()})
                  .toLongLong(),
              1);
}

TEST_F(DemoDbOnServer, shouldNeverReplaceATableUnlessAsked)
{
    ASSERT_EQ(DemoDb({QStringLiteral("--records"), QStringLiteral("30"), QStringLiteral("--alias"), QStringLiteral("DBDEMOS")}).exitCode, 0);

    // Naming the alias asks for a write, so an existing table is an error with exit code 1. The
    // run without arguments further down only makes sure there is a table, so it keeps this one
    // and exits with 0.
    const ToolRun again = DemoDb({QStringLiteral("--alias"), QStringLiteral("DBDEMOS")});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.output.contains(QStringLiteral("use --force to replace it"))) << again.output.toStdString();
    EXPECT_EQ(WalkDbDemos().records, 30);

    const ToolRun byDefault = DemoDb({});
    EXPECT_EQ(byDefault.exitCode, 0) << byDefault.output.toStdString();
    EXPECT_TRUE(byDefault.output.contains(QStringLiteral("kept"))) << byDefault.output.toStdString();
    EXPECT_EQ(WalkDbDemos().records, 30);

    EXPECT_EQ(DemoDb({QStringLiteral("--force"), QStringLiteral("--alias"), QStringLiteral("DBDEMOS")}).exitCode, 0);
    EXPECT_EQ(WalkDbDemos().records, 60);
}

TEST_F(DemoDbOnServer, shouldSayHowToCreateAMissingTableInsteadOfWritingByDefault)
{
    const ToolRun run = DemoDb({});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("demo-db --alias DBDEMOS"))) << run.output.toStdString();
    // The message alone would not show that the tool held back; the count proves that no table was
    // created.
    EXPECT_EQ(server->Scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = ? AND tablename = 'customer'"),
                             {server->Schema()})
                  .toLongLong(),
              0);
}

// Run by a user who may not create the table (or replace it), demo-db says
// which right is missing and who has it, and writes nothing; run by the
// owner, it says which table it wrote, and where.
TEST_F(DemoDbOnServer, shouldSayWhichTableItWroteAndWhichRightARefusedUserLacks)
{
    const QString schema = server->Schema();
    const QString clerk = server->MakeRole("clerk");
    server->Execute(QStringLiteral("GRANT USAGE ON SCHEMA %2 TO %1").arg(clerk, schema));
    const QString owner =
        server->Scalar(QStringLiteral("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = ?"), {schema})
            .toString();
    auto runAs = [&](const QString& user, const QStringList& arguments) {
        server->WriteAliasesAs(user);
        return DemoDb(arguments);
    };
    const QStringList toAlias{QStringLiteral("--alias"), QStringLiteral("DBDEMOS")};
    auto customerTables = [&] {
        return server->Scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = ? AND tablename = 'customer'"),
                              {schema})
            .toLongLong();
    };

    const ToolRun refused = runAs(clerk, toAlias);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.output.startsWith(QStringLiteral("demo-db: %1 may not create the table in schema %2 on ").arg(clerk, schema)))
        << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(QStringLiteral("needs CREATE on the schema, which its owner %1 has").arg(owner)))
        << refused.output.toStdString();
    EXPECT_EQ(customerTables(), 0);

    const ToolRun written = runAs(owner, toAlias);
    EXPECT_EQ(written.exitCode, 0) << written.output.toStdString();
    EXPECT_TRUE(written.output.startsWith(QStringLiteral("Wrote 60 customers to %1.customer on ").arg(schema)))
        << written.output.toStdString();

    server->Execute(QStringLiteral("GRANT CREATE ON SCHEMA %1 TO %2").arg(schema, clerk));
    const ToolRun notOwner = runAs(clerk, QStringList{QStringLiteral("--force")} + toAlias);
    EXPECT_EQ(notOwner.exitCode, 1);
    EXPECT_TRUE(notOwner.output.contains(QStringLiteral("%1 may not replace %2.customer on ").arg(clerk, schema)))
        << notOwner.output.toStdString();
    EXPECT_TRUE(notOwner.output.contains(QStringLiteral("only its owner %1 may").arg(owner))) << notOwner.output.toStdString();
    server->WriteAliases();
    EXPECT_EQ(WalkDbDemos().records, 60);
}

TEST_F(DemoDbOnServer, shouldRefuseAPasswordInTheConnectionString)
{
    const ToolRun run = DemoDb({QStringLiteral("--server"), QStringLiteral("host=/nowhere dbname=x password=Hid-den42")});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("holds a password"))) << run.output.toStdString();
    // The refusal must not repeat the password it complains about.
    EXPECT_FALSE(run.output.contains(QStringLiteral("Hid-den42"))) << run.output.toStdString();
}

// demo-db writes the change log with the table, into a file or onto a
// server, and leaves it out when asked; a table it replaces takes its log
// along.
class DemoDbChangeLog : public TableTest {};

TEST_P(DemoDbChangeLog, shouldWriteTheChangeLogUnlessAsked)
{
    struct Case {
        const char* name;
        QStringList options;
        bool changeLog;
    };
    const Case cases[] = {
        {"by default", {}, true},
        {"--no-change-log, replacing a table with a log", {QStringLiteral("--no-change-log")}, false},
        {"by default again", {}, true},
    };
    DatabaseFixture fixture({}, Options());
    const QStringList target = OnPostgres() ? QStringList{QStringLiteral("--alias"), QStringLiteral("DBDEMOS")}
                                            : QStringList{fixture.DatabasePath()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = DemoDb(QStringList{QStringLiteral("--force")} + c.options + target);
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

        const AliasDefinition alias = Engine::ResolveAlias(QStringLiteral("DBDEMOS"));
        std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
        driver->Open(alias);
        const QString table = OnPostgres() ? QStringLiteral("customer") : QStringLiteral("CUSTOMER");
        const QString log = ChangeLog::FindLogTable(driver->TableNames(), table);
        EXPECT_EQ(!log.isEmpty(), c.changeLog) << log.toStdString();
        if (log.isEmpty())
            continue;
        auto entries = [&] {
            auto cursor = driver->QueryFew(QStringLiteral("SELECT count(*), min(kind) FROM %1").arg(driver->QuoteTable(log)), {});
            cursor->Next();
            return QStringLiteral("%1 %2").arg(cursor->Value(0).toString(), cursor->Value(1).toString());
        };
        EXPECT_EQ(entries(), QStringLiteral("0 ")) << "writing the customers logs nothing";
        driver->BeginWrite();
        driver->Execute(QStringLiteral("UPDATE %1 SET City = 'Elsewhere' WHERE CustNo = (SELECT min(CustNo) FROM %1)")
                            .arg(driver->QuoteTable(table)),
                        {});
        driver->Commit();
        EXPECT_EQ(entries(), QStringLiteral("1 U"));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DemoDbChangeLog, AllBackends(), BackendName);

} // namespace
