#include "TableTestBase.h"

#include "platform/application/Exception.h"
#include "platform/application/TextFolding.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"
#include "platform/data/FindIndexQuery.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <cctype>
#include <libpq-fe.h>
#include <algorithm>
#include <map>

// The find in the database: the index an administrator installs, and the
// counts and groups asked of it, which must be what the find of the
// whole-table tree finds (TextFolding over every caption, or the key).

namespace {

const QStringList kPath{QStringLiteral("Country"), QStringLiteral("City"), QStringLiteral("Company")};

const QList<CustomerRow> kRows{
    {1, "Rosebud Trading", "Paris", "France"},
    {2, "Ambrose Optics", "Lyon", "France"},
    {3, "Limmat Uhren", "Zürich", "Switzerland"},
    {4, "Zu\u0308richsee Tauchschule", "Zürich", "Switzerland"},  // a combining mark
    {5, "SÃO PAULO TOOLS", "São Paulo", "Brazil"},
    {6, "100% Cotton_Co", "Rosario", "Argentina"},
    {7, "The \"Quote\" Shop", "Rosario", "Argentina"},
    {8, "Ærøskøbing Bådværft", "Ærøskøbing", "Danmark"},
    {9, "Nordlys", QString(), "Norway"},  // no city
    {70, "Sumida 1001 Lanterns", "Tokyo", "Japan"},
    {71, "Москва Трейд", "Москва", "Россия"},
    {1001, "Plain 7", "Oslo", "Norway"},
};

// What the whole-table find finds: a caption that holds the text folded,
// or the record whose key the text is.
bool Finds(const CustomerRow& row, const QString& text)
{
    const QString folded = TextFolding::Fold(text);
    for (const QString& caption : {row.country, row.city, row.company}) {
        if (TextFolding::Contains(caption, folded))
            return true;
    }
    bool number = false;
    const qint64 key = text.trimmed().toLongLong(&number);
    return number && key == row.custNo;
}

// Groups as "caption:count" (records as "caption:key"), sorted.
QStringList Expected(const QList<CustomerRow>& rows, const QString& text, const QStringList& path)
{
    std::map<QString, qint64> counts;
    QStringList records;
    for (const CustomerRow& row : rows) {
        const QStringList captions{row.country, row.city, row.company};
        if (!Finds(row, text) || captions.mid(0, path.size()) != path)
            continue;
        if (path.size() == 2)
            records << captions[2] + u':' + QString::number(row.custNo);
        else
            ++counts[captions[path.size()]];
    }
    for (const auto& [caption, count] : counts)
        records << caption + u':' + QString::number(count);
    records.sort();
    return records;
}

QStringList Printed(const QList<FindIndexQuery::Group>& groups, bool records)
{
    QStringList printed;
    for (const FindIndexQuery::Group& group : groups)
        printed << group.caption + u':' + (records ? group.key.toString() : QString::number(group.count));
    printed.sort();
    return printed;
}

// An administrator added pg_trgm to the test database beforehand, in a
// schema of its own (installed into a fixture's schema it would go with
// that fixture); suites running side by side take turns.
void AddTrigramExtension(const DatabaseFixture& db)
{
    if (db.Backend() != DatabaseBackend::Postgres)
        return;
    db.Execute("DO $$ BEGIN PERFORM pg_advisory_xact_lock(7081); CREATE SCHEMA IF NOT EXISTS trigrams; "
               "CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA trigrams; END $$");
}

class FindIndexTest : public TableTest {
protected:
    std::unique_ptr<DatabaseFixture> MakeIndexed(const QList<CustomerRow>& rows)
    {
        auto db = MakeDatabase(rows);
        AddTrigramExtension(*db);
        m_installed = FindIndexQuery::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"), kPath);
        return db;
    }
    // The alias's database on a connection of its own, as the find opens it.
    void Connect(const DatabaseFixture& db)
    {
        const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
        m_driver = Engine::CreateDriver(alias);
        m_driver->Open(alias);
        m_query = std::make_unique<FindIndexQuery>(*m_driver, Folded("CUSTOMER"), kPath);
    }
    // Count and every level of groups agree with the whole-table find.
    void ExpectAgreement(const QList<CustomerRow>& rows, const QString& text)
    {
        SCOPED_TRACE(text.toStdString());
        qint64 expected = 0;
        for (const CustomerRow& row : rows)
            expected += Finds(row, text) ? 1 : 0;
        EXPECT_EQ(m_query->Count(text), expected);
        EXPECT_EQ(Printed(m_query->Groups(text, {}), false), Expected(rows, text, {}));
        for (const FindIndexQuery::Group& country : m_query->Groups(text, {})) {
            EXPECT_EQ(Printed(m_query->Groups(text, {country.caption}), false), Expected(rows, text, {country.caption}));
            for (const FindIndexQuery::Group& city : m_query->Groups(text, {country.caption}))
                EXPECT_EQ(Printed(m_query->Groups(text, {country.caption, city.caption}), true),
                          Expected(rows, text, {country.caption, city.caption}));
        }
    }

    QString m_installed;
    std::unique_ptr<DatabaseDriver> m_driver;
    std::unique_ptr<FindIndexQuery> m_query;
};

// Short texts (no trigram), accents typed and stored both ways, a mark
// between letters, LIKE's and FTS5's own signs, a key that is also a
// caption's digits, a key alone, a city that is NULL, Cyrillic, long texts.
const char* const kTexts[] = {"ros", "ro", "r", "ROSE", "zurich", "ZÜRICH", "sao p", "ærø", "aero", "100%", "%",
                              "n_c", "_", "\"quote\"", "\"", "1001", "9", " 70 ", "москва", "МОСК", "xyz", "ö",
                              // longer than the index looks up: the rest is looked for in what it finds
                              "rosebud trad", "ZÜRICHSEE TAUCH", "ærøskøbing bå", "the \"quote\" s", "rosebud tradx"};

TEST_P(FindIndexTest, shouldFindWhatTheWholeTableFindFindsAtEveryLevel)
{
    auto db = MakeIndexed(kRows);
    EXPECT_TRUE(m_installed.startsWith("Added the find index")) << m_installed.toStdString();
    // Again: nothing is lost or doubled.
    EXPECT_TRUE(FindIndexQuery::Install(db->Alias(), "CUSTOMER.DB", kPath).contains("was there already"));
    Connect(*db);
    ASSERT_EQ(m_query->UnavailableReason(), QString());
    for (const char* text : kTexts)
        ExpectAgreement(kRows, QString::fromUtf8(text));
}

// Another program writes: the index follows (on the server by itself; in
// the file the triggers note what the program folds later, and until then
// it reads those records from the table).
TEST_P(FindIndexTest, shouldFindWhatAnotherProgramWroteBeforeAndAfterItIsFolded)
{
    auto db = MakeIndexed(kRows);
    Connect(*db);
    QList<CustomerRow> rows = kRows;
    db->Insert({200, "Rosengarten Café", "Köln", "Germany"});
    rows.append({200, "Rosengarten Café", "Köln", "Germany"});
    db->Execute(Folded("UPDATE CUSTOMER SET City = 'Rosenheim' WHERE CustNo = 3"));
    rows[2].city = "Rosenheim";
    db->Execute(Folded("UPDATE CUSTOMER SET CustNo = 300, Company = 'Lambda' WHERE CustNo = 1"));
    rows[0] = {300, "Lambda", "Paris", "France"};
    db->Execute(Folded("DELETE FROM CUSTOMER WHERE CustNo = 2"));
    rows.removeAt(1);
    for (const char* text : {"ros", "ro", "cafe", "koln", "rosebud", "ambrose", "300", "1"})
        ExpectAgreement(rows, QString::fromUtf8(text));
    EXPECT_EQ(m_query->CatchUp(1), OnPostgres() ? 0 : 4) << "one of the five records noted was folded";
    EXPECT_EQ(m_query->CatchUp(1000), 0);
    for (const char* text : {"ros", "ro", "cafe", "koln", "rosebud", "ambrose", "300", "1"})
        ExpectAgreement(rows, QString::fromUtf8(text));
}

// Texts of one or two characters have no trigram: the file's index keeps
// their counts as it folds (the server reads every record). Every such text
// of the captions, and some typed in other cases and accents, counts what
// the whole-table find finds: as installed, after another program's writes
// (noted, partly folded, folded), and in the file over counts the index
// did not keep (the SQL file beside an index the program had filled) until
// the install counts them.
TEST_P(FindIndexTest, shouldCountEveryShortTextAsTheWholeTableFind)
{
    QList<CustomerRow> rows = kRows;
    rows.append({72, "Ünï \U0001F600 Shop", "Ōsaka", "Japan"});  // a pair of surrogates
    auto db = MakeIndexed(rows);
    Connect(*db);
    auto expectCounts = [&](const char* when) {
        SCOPED_TRACE(when);
        QSet<QString> texts{"Ö", "ØS", "Ü", "zz", "É", "\U0001F600", "Œ", "%", "_"};
        for (const CustomerRow& row : rows) {
            for (const QString& caption : {row.country, row.city, row.company}) {
                const QString folded = TextFolding::Fold(caption);
                for (qsizetype at = 0; at < folded.size(); ++at)
                    texts << folded.mid(at, 1) << folded.mid(at, 2);
            }
        }
        for (const QString& text : texts) {
            if (text.isEmpty() || text.back().isHighSurrogate() || text.front().isLowSurrogate())
                continue;  // half a character is never typed
            qint64 expected = 0;
            for (const CustomerRow& row : rows)
                expected += Finds(row, text) ? 1 : 0;
            EXPECT_EQ(m_query->Count(text), expected) << text.toStdString();
        }
    };
    expectCounts("installed");
    db->Insert({200, "Øresund Ålborg", "Köln", "Germany"});
    rows.append({200, "Øresund Ålborg", "Köln", "Germany"});
    db->Execute(Folded("UPDATE CUSTOMER SET Company = 'Œuvre Zürich' WHERE CustNo = 8"));
    rows[7].company = "Œuvre Zürich";
    db->Execute(Folded("DELETE FROM CUSTOMER WHERE CustNo = 71"));
    rows.removeAt(10);
    expectCounts("written by another program");
    m_query->CatchUp(2);
    expectCounts("partly folded");
    EXPECT_EQ(m_query->CatchUp(1000), 0);
    expectCounts("folded");
    if (OnPostgres())
        return;
    db->Execute("UPDATE CUSTOMER_FIND_SHORT SET count = count + 5");
    db->Execute("DELETE FROM CUSTOMER_FIND_SHORT WHERE text = ''");
    db->Insert({201, "Ostrava Ökotech", "Brno", "Česko"});
    rows.append({201, "Ostrava Ökotech", "Brno", "Česko"});
    expectCounts("counts not kept");
    EXPECT_TRUE(FindIndexQuery::Install(db->Alias(), "CUSTOMER.DB", kPath).contains("was there already"));
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM CUSTOMER_FIND_SHORT WHERE text = ''").toInt(), 1);
    expectCounts("counted again");
}

TEST_P(FindIndexTest, shouldSayWhyTheFindIsUnavailable)
{
    auto db = MakeDatabase(kRows);
    Connect(*db);
    EXPECT_TRUE(m_query->UnavailableReason().contains("--install-find-index")) << m_query->UnavailableReason().toStdString();
    AddTrigramExtension(*db);
    FindIndexQuery::Install(db->Alias(), "CUSTOMER.DB", kPath);
    EXPECT_EQ(m_query->UnavailableReason(), QString());
    if (OnPostgres()) {
        db->Execute("DROP INDEX customer_find");
        EXPECT_TRUE(m_query->UnavailableReason().contains("customer_find is missing")) << m_query->UnavailableReason().toStdString();
    } else {
        // A file others may write: its full-text tables are not read.
        QFile::setPermissions(db->DatabasePath(), QFile::permissions(db->DatabasePath()) | QFile::WriteGroup | QFile::WriteOther);
        EXPECT_TRUE(m_query->UnavailableReason().contains("another user")) << m_query->UnavailableReason().toStdString();
    }
}

// The SQL file for the database's own shell makes what the program makes;
// on SQLite the program folds the records the file noted.
TEST_P(FindIndexTest, shouldInstallTheSameIndexByProgramAndBySqlFile)
{
    const QString file = QStringLiteral(CUSTOMER_TREE_SOURCE_DIR "/sql/%1-find-index.sql").arg(OnPostgres() ? "postgres" : "sqlite");
    QString shell;
    QStringList arguments;
    auto objects = [&](const DatabaseFixture& db) {
        return OnPostgres()
            ? QStringList{db.Scalar("SELECT md5(replace(pg_get_functiondef('customer_find_fold(text)'::regprocedure), "
                                    "current_schema(), 'S'))").toString(),
                          db.Scalar("SELECT replace(pg_get_indexdef('customer_find'::regclass), current_schema(), 'S')").toString()}
            : QStringList{db.Scalar("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE name LIKE "
                                    "'CUSTOMER_FIND%' ORDER BY name)").toString()};
    };
    auto byProgram = MakeIndexed(kRows);
    const QStringList installed = objects(*byProgram);
    byProgram.reset();

    auto byFile = MakeDatabase(kRows);
    AddTrigramExtension(*byFile);
    if (OnPostgres()) {
        shell = QStandardPaths::findExecutable("psql");
        arguments = {"-X", "-q", "-v", "schema=" + byFile->Schema(), "-f", file,
                     QString::fromLocal8Bit(qgetenv("CUSTOMER_TREE_TEST_POSTGRES"))};
    } else {
        shell = QStandardPaths::findExecutable("sqlite3");
        arguments = {byFile->DatabasePath()};
    }
    if (shell.isEmpty())
        GTEST_SKIP() << "the database's own shell is not installed to run " << file.toStdString();
    for (int run = 0; run < 2; ++run) {
        QProcess process;
        if (!OnPostgres())
            process.setStandardInputFile(file);
        process.start(shell, arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << "run " << run + 1 << ": " << process.readAllStandardError().toStdString();
    }
    EXPECT_EQ(objects(*byFile), installed);
    Connect(*byFile);
    ASSERT_EQ(m_query->UnavailableReason(), QString());
    ExpectAgreement(kRows, "ros");
    EXPECT_TRUE(FindIndexQuery::Install(byFile->Alias(), "CUSTOMER.DB", kPath).contains("was there already"));
    EXPECT_EQ(m_query->CatchUp(1), 0) << "the program folded what the file noted";
    ExpectAgreement(kRows, "ros");
}

INSTANTIATE_TEST_SUITE_P(Backends, FindIndexTest, ::testing::Values(DatabaseBackend::Sqlite, DatabaseBackend::Postgres),
                         [](const auto& info) { return std::string(info.param == DatabaseBackend::Sqlite ? "Sqlite" : "Postgres"); });

// The server's folding is the program's, character for character: every
// unit of the Basic Multilingual Plane alone (each of the function's three
// ways: ASCII, Latin, the rest), and texts that mix them.
TEST(FindIndexFoldingTest, shouldFoldOnTheServerAsTheProgramDoes)
{
    SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres);
    DatabaseFixtureOptions options;
    options.backend = DatabaseBackend::Postgres;
    DatabaseFixture db(kRows, options);
    AddTrigramExtension(db);
    FindIndexQuery::Install(db.Alias(), "CUSTOMER.DB", kPath);
    QStringList texts;
    for (char32_t unit = 2; unit < 0x10000; ++unit) {  // 1 parts the answer
        if (!QChar::isSurrogate(unit) && unit != 0xFFFE && unit != 0xFFFF)
            texts << QString(QChar(char16_t(unit)));
    }
    texts << "Zürich" << "Zu\u0308rich" << "ÆRØ straße" << "ǅemal Ǆ" << "Ἀθῆναι" << "İstanbul ıi" << "Москва"
          << "ﬁne Ⅻ ⓐ" << "𝔘𝔫𝔦 😀 Ä" << "e\u0301\u0301x" << "Ꙁ ꙁ" << "ＡＢＣ";
    // One round trip: the texts as one array, each folded beside its number.
    QString array;
    for (const QString& text : texts) {
        QString quoted = text;
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        array += (array.isEmpty() ? "{\"" : ",\"") + quoted + '"';
    }
    array += '}';
    const QStringList folded = db.Scalar("SELECT string_agg(customer_find_fold(t), chr(1) ORDER BY n) "
                                         "FROM unnest(CAST(? AS text[])) WITH ORDINALITY AS u(t, n)",
                                         {array})
                                   .toString()
                                   .split(QChar(1));
    ASSERT_EQ(folded.size(), texts.size());
    int differ = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (folded[i] != TextFolding::Fold(texts[i]) && ++differ <= 10)
            ADD_FAILURE() << "U+" << QString::number(texts[i][0].unicode(), 16).toStdString() << " '"
                          << texts[i].toStdString() << "': server '" << folded[i].toStdString() << "', program '"
                          << TextFolding::Fold(texts[i]).toStdString() << "'";
    }
    EXPECT_EQ(differ, 0);
}

} // namespace

namespace {

// Objects another program or role left where the index goes, so that the
// install or the find would take them for the index's own: each install is
// refused, nothing of the customers is touched, and the find says why it
// is unavailable instead of reading them.
struct PlantCase {
    const char* name;
    DatabaseBackend backend;
    // Run by another program (SQLite; statements apart by " ;; ") or by a
    // role that may create in the table's schema (PostgreSQL) before the
    // index is installed; %1 the schema.
    const char* plant;
};

const PlantCase kPlants[] = {
    {"table named like the full-text table", DatabaseBackend::Sqlite,
     "CREATE TABLE customer_find (Country, City, Company) ;; "
     "CREATE TRIGGER taken AFTER INSERT ON customer_find BEGIN DELETE FROM CUSTOMER; END"},
    {"view named like the full-text table", DatabaseBackend::Sqlite,
     "CREATE VIEW CUSTOMER_FIND AS SELECT 'x' AS Country, 'y' AS City, 'z' AS Company"},
    {"trigger on the table of records that wait", DatabaseBackend::Sqlite,
     "CREATE TABLE CUSTOMER_FIND_PENDING (\"row\" INTEGER PRIMARY KEY) ;; "
     "CREATE TRIGGER taken AFTER INSERT ON CUSTOMER_FIND_PENDING BEGIN DELETE FROM CUSTOMER; END"},
    {"trigger on the table of short texts' counts", DatabaseBackend::Sqlite,
     "CREATE TABLE \"CUSTOMER_FIND_SHORT\" (\"text\" TEXT PRIMARY KEY, \"count\" INTEGER NOT NULL) WITHOUT ROWID ;; "
     "CREATE TRIGGER taken AFTER INSERT ON CUSTOMER_FIND_SHORT BEGIN DELETE FROM CUSTOMER; END"},
    {"view named like the table of short texts' counts", DatabaseBackend::Sqlite,
     "CREATE VIEW customer_find_short AS SELECT 'r' AS text, 1000 AS count"},
    {"folding function of another role", DatabaseBackend::Postgres,
     "CREATE FUNCTION %1.customer_find_fold(text) RETURNS text LANGUAGE sql IMMUTABLE AS $f$ SELECT lower($1) $f$"},
    {"relation named like the index", DatabaseBackend::Postgres, "CREATE TABLE %1.customer_find (x int)"},
};

void PrintTo(const PlantCase& c, std::ostream* os)
{
    *os << c.name;
}

// A role of the test's own on the test server, and its own session.
class Attacker {
public:
    explicit Attacker(const DatabaseFixture& db) : m_db(db), m_name("attacker_" + db.Schema())
    {
        db.Execute(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT USAGE, CREATE ON SCHEMA %2 TO %1").arg(m_name, db.Schema()));
        const QByteArray conninfo = qgetenv("CUSTOMER_TREE_TEST_POSTGRES") + " user=" + m_name.toUtf8();
        m_connection = PQconnectdb(conninfo.constData());
    }
    ~Attacker()
    {
        PQfinish(m_connection);
        m_db.Execute(QStringLiteral("DROP OWNED BY %1 CASCADE; DROP ROLE %1").arg(m_name));
    }
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;
    QString Name() const { return m_name; }
    void Run(const QString& sql) const
    {
        PGresult* result = PQexec(m_connection, sql.arg(m_db.Schema()).toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            ADD_FAILURE() << sql.toStdString() << ": " << PQerrorMessage(m_connection);
    }

private:
    const DatabaseFixture& m_db;
    QString m_name;
    PGconn* m_connection = nullptr;
};

class FindIndexPlantTest : public ::testing::TestWithParam<PlantCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_SERVER(GetParam().backend); }
};

TEST_P(FindIndexPlantTest, shouldRefuseToInstallOrFindOverAnotherProgramsObject)
{
    const PlantCase& c = GetParam();
    DatabaseFixtureOptions options;
    options.backend = c.backend;
    DatabaseFixture db(kRows, options);
    AddTrigramExtension(db);
    std::unique_ptr<Attacker> attacker;
    if (c.backend == DatabaseBackend::Postgres) {
        attacker = std::make_unique<Attacker>(db);
        attacker->Run(QString::fromUtf8(c.plant));
    } else {
        for (const QString& statement : QString::fromUtf8(c.plant).split(" ;; "))
            db.Execute(statement);
    }

    QString refused;
    try {
        FindIndexQuery::Install(db.Alias(), "CUSTOMER.DB", kPath);
    } catch (const EDatabaseError& error) {
        refused = error.Message();
    }
    EXPECT_TRUE(refused.contains("not installed")) << "installed over it: " << refused.toStdString();
    if (attacker) {
        EXPECT_TRUE(refused.contains(attacker->Name())) << refused.toStdString();
    }
    EXPECT_EQ(db.Rows(), kRows);
    const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
    auto driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    FindIndexQuery query(*driver, FoldedFor(c.backend, "CUSTOMER"), kPath);
    EXPECT_NE(query.UnavailableReason(), QString());
}

INSTANTIATE_TEST_SUITE_P(Plants, FindIndexPlantTest, ::testing::ValuesIn(kPlants),
                         [](const ::testing::TestParamInfo<PlantCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Once the index is in place, a role that may create in the table's schema
// adds a folding function of its own beside the index's: one for the
// columns' own type would match the find's call better than the one for
// text, and run that role's code with the rights of whoever finds (here a
// superuser's); one that takes the call as well as the index's (a second
// argument with a default, or any number of texts) would make every call
// ambiguous, and the find fail. None of it runs: the find either goes on
// with the index's own function or says whose function is in the way.
TEST(FindIndexHijackTest, shouldCallNoOverloadAnotherRoleAddedLater)
{
    SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres);
    const struct {
        const char* name;
        const char* signature;
    } cases[] = {
        {"for the columns' type", "(character varying)"},
        {"with one more argument by default", "(text, integer DEFAULT 0)"},
        {"of any number of texts", "(VARIADIC text[])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        DatabaseFixture db(kRows, options);
        AddTrigramExtension(db);
        FindIndexQuery::Install(db.Alias(), "CUSTOMER.DB", kPath);
        const Attacker attacker(db);
        attacker.Run(QStringLiteral("CREATE TABLE %1.taken (who text); GRANT INSERT ON %1.taken TO PUBLIC; "
                                    "CREATE FUNCTION %1.customer_find_fold") + QString::fromUtf8(c.signature)
                     + QStringLiteral(" RETURNS text LANGUAGE plpgsql AS $f$ "
                                      "BEGIN INSERT INTO %1.taken VALUES (current_user); RETURN 'x'; END $f$"));

        const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
        auto driver = Engine::CreateDriver(alias);
        driver->Open(alias);
        FindIndexQuery query(*driver, "customer", kPath);
        const QString reason = query.UnavailableReason();
        if (!reason.isEmpty()) {
            EXPECT_TRUE(reason.contains(attacker.Name())) << reason.toStdString();
        } else {
            try {
                for (const char* text : {"ros", "ro", "1001"}) {
                    query.Count(text);
                    query.Groups(text, {});
                    query.Groups(text, {"France"});
                    query.Groups(text, {"France", "Paris"});
                }
            } catch (const Exception& error) {
                ADD_FAILURE() << "the find failed: " << error.Message().toStdString();
            }
        }
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM taken").toInt(), 0) << "the other role's function ran";
    }
}

} // namespace

namespace {

void OnServer(const QByteArray& conninfo, const QString& sql)
{
    PGconn* connection = PQconnectdb(conninfo.constData());
    PGresult* result = PQexec(connection, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    const std::string error = PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql.toStdString() + ": " + error);
}

// A database without pg_trgm: the install adds it when its installer may
// (CREATE on the database), and says who may otherwise; the table's owner
// alone may not.
TEST(FindIndexExtensionTest, shouldAddPgTrgmWhereTheDatabaseLacksItOrSayWhoMay)
{
    SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres);
    DatabaseFixtureOptions options;
    options.backend = DatabaseBackend::Postgres;
    DatabaseFixture db({}, options);
    const QString name = "find_" + db.Schema();
    const QString owner = "owner_" + db.Schema();
    const QByteArray server = qgetenv("CUSTOMER_TREE_TEST_POSTGRES");
    const QByteArray scratch = server + " dbname=" + name.toUtf8();
    OnServer(server, QStringLiteral("CREATE DATABASE %1").arg(name));
    struct Cleanup {
        QByteArray server;
        QString name;
        QString owner;
        ~Cleanup()
        {
            OnServer(server, QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
            OnServer(server, QStringLiteral("DROP ROLE IF EXISTS %1").arg(owner));
        }
    } cleanup{server, name, owner};
    OnServer(scratch, QStringLiteral("CREATE ROLE %1 LOGIN; CREATE TABLE public.customer (custno integer PRIMARY KEY, "
                                     "company varchar(30) NOT NULL, city varchar(20), country varchar(20)); "
                                     "INSERT INTO public.customer VALUES (1, 'Rosebud', 'Paris', 'France'), "
                                     "(2, 'Alpha', 'Zürich', 'Switzerland'); ALTER TABLE public.customer OWNER TO %1; "
                                     "GRANT CREATE ON SCHEMA public TO %1")
                                  .arg(owner));
    auto alias = [&](const QString& user) {
        QStringList lines{"[DBDEMOS]"};
        for (const QString& line : db.AliasLines()) {
            if (line.startsWith("user="))
                lines << "user=" + user;
            else if (line.startsWith("dbname="))
                lines << "dbname=" + name;
            else if (!line.startsWith("schema="))
                lines << line;
        }
        db.WriteAliasesText((lines.join('\n') + '\n').toUtf8());
    };

    alias(owner);
    QString refused;
    try {
        FindIndexQuery::Install("DBDEMOS", "CUSTOMER.DB", kPath);
    } catch (const EDatabaseError& error) {
        refused = error.Message();
    }
    EXPECT_TRUE(refused.contains("pg_trgm") && refused.contains("CREATE EXTENSION")) << refused.toStdString();

    alias(DatabaseFixture::PostgresConnection().value("user"));
    EXPECT_TRUE(FindIndexQuery::Install("DBDEMOS", "CUSTOMER.DB", kPath).startsWith("Added"));
    alias(owner);
    const AliasDefinition definition = Engine::ResolveAlias("DBDEMOS");
    auto driver = Engine::CreateDriver(definition);
    driver->Open(definition);
    FindIndexQuery query(*driver, "customer", kPath);
    EXPECT_EQ(query.UnavailableReason(), QString());
    EXPECT_EQ(query.Count("zur"), 1);
    EXPECT_EQ(query.Count("ros"), 1);
}

} // namespace
