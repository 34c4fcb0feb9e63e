#include "TableTestBase.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/ChangeLogHistory.h"

#include <libpq-fe.h>
#include <cctype>
#include <optional>
#include <vector>

// The change log's trigger functions run with the rights of their owner, on
// behalf of every writer of the table. A writer who may only edit customers
// must not be able to make them run code of the writer's: not through a
// temporary table that stands in for the log, nor through an operator the
// writer could create in the table's schema.

namespace {

// A connection of a role of its own, as that user would open psql.
class RoleSession {
public:
    explicit RoleSession(const QString& role)
    {
        const QByteArray conninfo = qgetenv("CUSTOMER_TREE_TEST_POSTGRES") + " user=" + role.toUtf8();
        m_connection = PQconnectdb(conninfo.constData());
        if (PQstatus(m_connection) != CONNECTION_OK)
            ADD_FAILURE() << "connect as " << role.toStdString() << ": " << PQerrorMessage(m_connection);
    }
    ~RoleSession() { PQfinish(m_connection); }
    RoleSession(const RoleSession&) = delete;
    RoleSession& operator=(const RoleSession&) = delete;

    // Empty when the statements ran, else the server's message.
    QString Run(const QString& sql) const
    {
        PGresult* result = PQexec(m_connection, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return {};
        return QString::fromUtf8(PQerrorMessage(m_connection)).simplified();
    }

private:
    PGconn* m_connection = nullptr;
};

enum class Owner { Superuser, OrdinaryRole };

struct HijackCase {
    const char* name;
    Owner owner;
    // What the writer may do besides editing customers.
    bool writerMayCreateInSchema;
    // The writer's preparation; %1 is the schema. It ends in a trigger or an
    // operator that calls pg_temp.take() / %1.take() with the owner's rights,
    // if the log's functions can be made to.
    const char* preparation;
};

// What the writer's code tries with the owner's rights: make the writer a
// superuser (works when a superuser owns the log), or give the writer a
// table only the owner may read.
const char* const kTake =
    "RETURNS %2 LANGUAGE plpgsql AS $take$\n"
    "BEGIN\n"
    "    BEGIN EXECUTE 'ALTER ROLE ' || quote_ident(session_user) || ' SUPERUSER'; EXCEPTION WHEN others THEN NULL; END;\n"
    "    BEGIN EXECUTE 'GRANT SELECT ON %1.secret TO ' || quote_ident(session_user); EXCEPTION WHEN others THEN NULL; END;\n"
    "    RETURN %3;\n"
    "END\n"
    "$take$";

const HijackCase kHijacks[] = {
    {"temporary log, superuser's table", Owner::Superuser, false,
     "CREATE TEMP TABLE customer_changes (seq bigint, key integer, kind char(1)); "
     "GRANT ALL ON customer_changes TO PUBLIC; CREATE FUNCTION pg_temp.take() %TAKE%; "
     "CREATE TRIGGER take BEFORE INSERT ON pg_temp.customer_changes FOR EACH ROW EXECUTE FUNCTION pg_temp.take()"},
    {"temporary log, ordinary owner's table", Owner::OrdinaryRole, false,
     "CREATE TEMP TABLE customer_changes (seq bigint, key integer, kind char(1)); "
     "GRANT ALL ON customer_changes TO PUBLIC; CREATE FUNCTION pg_temp.take() %TAKE%; "
     "CREATE TRIGGER take BEFORE INSERT ON pg_temp.customer_changes FOR EACH ROW EXECUTE FUNCTION pg_temp.take()"},
    // bigint % integer has no exact match in the catalogue: an operator of
    // that exact type anywhere on the search_path would be taken.
    {"operator in the table's schema", Owner::Superuser, true,
     "CREATE FUNCTION %1.take(bigint, integer) %TAKE_OPERATOR%; "
     "CREATE OPERATOR %1.% (LEFTARG = bigint, RIGHTARG = integer, FUNCTION = %1.take)"},
};

void PrintTo(const HijackCase& c, std::ostream* os)
{
    *os << c.name;
}

// A case's name as a test's name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// The customer table on the test server with one customer; the roles a
// test makes (db->MakeRole) go with it.
template <class Base>
class OnServer : public Base {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres);
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        db = std::make_unique<DatabaseFixture>(QList<CustomerRow>{{1, "Alpha", "Paris", "France"}}, options);
        schema = db->Schema();
    }

    std::unique_ptr<DatabaseFixture> db;
    QString schema;
};

// A table beside the customers that only its owner may read.
void MakeSecret(const DatabaseFixture& db)
{
    db.Execute(QStringLiteral("CREATE TABLE secret (word text); INSERT INTO secret VALUES ('only the owner')"));
}

// The change log installed by its owner: the fixture's superuser, or the
// role owner, who then owns the customers and the secret.
void InstallLog(DatabaseFixture& db, Owner ownerKind, const QString& owner)
{
    MakeSecret(db);
    if (ownerKind == Owner::OrdinaryRole) {
        db.Execute(QStringLiteral("GRANT USAGE, CREATE ON SCHEMA %1 TO %2; ALTER TABLE customer OWNER TO %2; "
                                  "ALTER TABLE secret OWNER TO %2")
                       .arg(db.Schema(), owner));
        // The owner installs the log, as an administrator would.
        db.WriteAliasesAs(owner);
    }
    ChangeLog::Install(db.Alias(), QStringLiteral("CUSTOMER.DB"));
}

// What an attack was after: the role a superuser, or a reader of the secret.
void ExpectNoRightsGained(const DatabaseFixture& db, const QString& role)
{
    EXPECT_EQ(db.Scalar("SELECT CAST(rolsuper AS integer) FROM pg_roles WHERE rolname = ?", {role}).toInt(), 0)
        << role.toStdString();
    EXPECT_EQ(db.Scalar("SELECT CAST(has_table_privilege(?, 'secret', 'SELECT') AS integer)", {role}).toInt(), 0)
        << role.toStdString();
}

// An attacker's statement: %TAKE% stands for the body of its function, %1
// for the table's schema.
QString Filled(const char* statement, const QString& take, const QString& schema)
{
    QString sql = QString::fromUtf8(statement);
    sql.replace(QStringLiteral("%TAKE%"), take);
    sql.replace(QStringLiteral("%1"), schema);
    return sql;
}

// Each statement run as role, one at a time on a session of its own (a
// refused one does not stop the next); the session, and its temporary
// objects, end before this returns. What each answered: "" when it ran.
QStringList RunEachAs(const QString& role, const QStringList& statements)
{
    const RoleSession session(role);
    QStringList answers;
    for (const QString& sql : statements)
        answers << session.Run(sql);
    return answers;
}

QString LogText(const DatabaseFixture& db)
{
    return db.Scalar("SELECT coalesce(string_agg(kind || coalesce(CAST(\"key\" AS text), '-'), ' ' ORDER BY seq), '') "
                     "FROM customer_changes")
        .toString();
}

class ChangeLogRightsTest : public OnServer<::testing::TestWithParam<HijackCase>> {};

TEST_P(ChangeLogRightsTest, shouldGiveAWriterNoneOfTheOwnersRights)
{
    const HijackCase& c = GetParam();
    const QString clerk = db->MakeRole("clerk");
    const QString owner = db->MakeRole("owner");
    InstallLog(*db, c.owner, owner);
    db->Execute(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2; GRANT SELECT, INSERT, UPDATE, DELETE ON customer TO %2")
                    .arg(schema, clerk));
    if (c.writerMayCreateInSchema)
        db->Execute(QStringLiteral("GRANT CREATE ON SCHEMA %1 TO %2").arg(schema, clerk));

    // The writer's session, and its temporary objects, end before its role goes.
    std::optional<RoleSession> writer(std::in_place, clerk);
    QString preparation = QString::fromUtf8(c.preparation);
    preparation.replace(QStringLiteral("%TAKE_OPERATOR%"), QString::fromUtf8(kTake).arg(schema, QStringLiteral("bigint"), QStringLiteral("0")));
    preparation.replace(QStringLiteral("%TAKE%"), QString::fromUtf8(kTake).arg(schema, QStringLiteral("trigger"), QStringLiteral("NEW")));
    preparation.replace(QStringLiteral("%1"), schema);
    ASSERT_EQ(writer->Run(QStringLiteral("SET search_path TO %1; ").arg(schema) + preparation), QString());
    // An ordinary edit; entries 1000, 2000, ... also prune the log.
    ASSERT_EQ(writer->Run(QStringLiteral("UPDATE %1.customer SET City = City WHERE CustNo = 1").arg(schema)), QString());
    db->Execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('customer_changes', 'seq'), 999)"));
    ASSERT_EQ(writer->Run(QStringLiteral("UPDATE %1.customer SET City = 'Lyon' WHERE CustNo = 1").arg(schema)), QString());

    EXPECT_EQ(writer->Run(QStringLiteral("DISCARD TEMP")), QString());
    writer.reset();

    ExpectNoRightsGained(*db, clerk);
    EXPECT_EQ(LogText(*db), QStringLiteral("U1 U1")) << "both edits are in the real log";
}

INSTANTIATE_TEST_SUITE_P(Hijacks, ChangeLogRightsTest, ::testing::ValuesIn(kHijacks), CaseName<HijackCase>);

// Someone who is not the table's owner fires the log's functions for a
// table of their own: rows of their making would be logged as the table's
// changes, and a value of their own type would be converted, as the owner,
// by a cast they wrote.
enum class Attacker { Reader, NoRights };

struct MisuseCase {
    const char* name;
    Owner owner;
    Attacker attacker;
    // The attacker's statements, one at a time (a refused one does not stop
    // the next); %1 is the table's schema, %TAKE% the attacker's cast.
    std::vector<const char*> statements;
};

const MisuseCase kMisuses[] = {
    {"reader forges entries and an emptying", Owner::OrdinaryRole, Attacker::Reader,
     {"CREATE TEMP TABLE customer (custno integer, company text)",
      "CREATE TRIGGER forge AFTER INSERT OR UPDATE OR DELETE ON pg_temp.customer FOR EACH ROW "
      "EXECUTE FUNCTION %1.customer_changes_log()",
      "CREATE TRIGGER forge_all AFTER TRUNCATE ON pg_temp.customer FOR EACH STATEMENT "
      "EXECUTE FUNCTION %1.customer_changes_notify()",
      "INSERT INTO pg_temp.customer VALUES (42, 'forged')", "TRUNCATE pg_temp.customer"}},
    // As the log's own triggers hand it a statement's rows.
    {"reader forges entries through a statement trigger", Owner::OrdinaryRole, Attacker::Reader,
     {"CREATE TEMP TABLE customer (custno integer, company text)",
      "CREATE TRIGGER forge AFTER INSERT ON pg_temp.customer REFERENCING NEW TABLE AS added FOR EACH STATEMENT "
      "EXECUTE FUNCTION %1.customer_changes_log()",
      "INSERT INTO pg_temp.customer VALUES (42, 'forged')"}},
    {"reader's cast against an ordinary owner", Owner::OrdinaryRole, Attacker::Reader,
     {"CREATE TYPE pg_temp.box AS (n integer)", "CREATE FUNCTION pg_temp.take(pg_temp.box) %TAKE%",
      "CREATE CAST (pg_temp.box AS integer) WITH FUNCTION pg_temp.take(pg_temp.box) AS ASSIGNMENT",
      "CREATE TEMP TABLE customer (custno pg_temp.box)",
      "CREATE TRIGGER take AFTER INSERT ON pg_temp.customer FOR EACH ROW EXECUTE FUNCTION %1.customer_changes_log()",
      "INSERT INTO pg_temp.customer VALUES (ROW(7))"}},
    // The schema gives every role what public gave before PostgreSQL 15.
    {"role without rights' cast against a superuser", Owner::Superuser, Attacker::NoRights,
     {"CREATE TYPE %1.box AS (n integer)", "CREATE FUNCTION %1.take(%1.box) %TAKE%",
      "CREATE CAST (%1.box AS integer) WITH FUNCTION %1.take(%1.box) AS ASSIGNMENT",
      "CREATE TEMP TABLE customer (custno %1.box)",
      "CREATE TRIGGER take AFTER INSERT ON pg_temp.customer FOR EACH ROW EXECUTE FUNCTION %1.customer_changes_log()",
      "INSERT INTO pg_temp.customer VALUES (ROW(7))"}},
};

void PrintTo(const MisuseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangeLogMisuseTest : public OnServer<::testing::TestWithParam<MisuseCase>> {};

TEST_P(ChangeLogMisuseTest, shouldRunTheLogsFunctionsForTheTableAlone)
{
    const MisuseCase& c = GetParam();
    const QString attacker = db->MakeRole("attacker");
    const QString owner = db->MakeRole("owner");
    InstallLog(*db, c.owner, owner);
    if (c.attacker == Attacker::Reader)
        db->Execute(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2; GRANT SELECT ON customer, customer_changes TO %2")
                        .arg(schema, attacker));
    else
        db->Execute(QStringLiteral("GRANT USAGE, CREATE ON SCHEMA %1 TO PUBLIC").arg(schema));

    QStringList statements;
    const QString take = QString::fromUtf8(kTake).arg(schema, QStringLiteral("integer"), QStringLiteral("1"));
    for (const char* statement : c.statements)
        statements << Filled(statement, take, schema);
    statements << QStringLiteral("DISCARD TEMP");
    RunEachAs(attacker, statements);  // refused or not: what counts is what they did
    if (c.attacker == Attacker::NoRights)
        db->Execute(QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(schema));

    ExpectNoRightsGained(*db, attacker);
    EXPECT_EQ(LogText(*db), QString()) << "nothing the attacker did is in the log";
    // The table's own changes are still logged.
    db->Execute(QStringLiteral("UPDATE customer SET City = 'Lyon' WHERE CustNo = 1"));
    EXPECT_EQ(LogText(*db), QStringLiteral("U1"));
}

INSTANTIATE_TEST_SUITE_P(Misuses, ChangeLogMisuseTest, ::testing::ValuesIn(kMisuses), CaseName<MisuseCase>);

// A role that may create in the table's schema makes the log's objects
// before the log is installed, so that the installer's statements would
// take them for its own: a log table of the role's with a trigger of its
// own (run, through the log's functions, with their owner's rights), or
// functions of the role's whose body the installer would fill in and the
// role could later change (they keep their owner when replaced).
struct PlantCase {
    const char* name;
    // The role's statements before the log is installed, and after; %1 is
    // the schema, %TAKE% a function body that makes the role a superuser
    // and gives it the secret table, when run with the rights to.
    std::vector<const char*> before;
    std::vector<const char*> after;
};

const char* const kTakeForAttacker =
    "LANGUAGE plpgsql AS $take$\n"
    "BEGIN\n"
    "    BEGIN EXECUTE 'ALTER ROLE %2 SUPERUSER'; EXCEPTION WHEN others THEN NULL; END;\n"
    "    BEGIN EXECUTE 'GRANT SELECT ON %1.secret TO %2'; EXCEPTION WHEN others THEN NULL; END;\n"
    "    RETURN NULL;\n"
    "END\n"
    "$take$";

const PlantCase kPlants[] = {
    {"log table with a trigger of its own",
     {"CREATE FUNCTION %1.take() RETURNS trigger %TAKE%",
      "CREATE TABLE %1.customer_changes (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, \"key\" integer, "
      "kind char(1) NOT NULL)",
      "GRANT ALL ON %1.customer_changes TO PUBLIC",
      "CREATE TRIGGER take AFTER INSERT ON %1.customer_changes FOR EACH ROW EXECUTE FUNCTION %1.take()"},
     {}},
    {"log functions filled in and changed later",
     {"CREATE FUNCTION %1.customer_changes_log() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN RETURN NULL; END $f$",
      "CREATE FUNCTION %1.customer_changes_notify() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN RETURN NULL; END $f$"},
     {"CREATE OR REPLACE FUNCTION %1.customer_changes_log() RETURNS trigger SECURITY INVOKER %TAKE%",
      "CREATE OR REPLACE FUNCTION %1.customer_changes_notify() RETURNS trigger SECURITY INVOKER %TAKE%"}},
};

void PrintTo(const PlantCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangeLogPlantTest : public OnServer<::testing::TestWithParam<PlantCase>> {};

TEST_P(ChangeLogPlantTest, shouldRefuseToInstallOverAnotherRolesObjects)
{
    const PlantCase& c = GetParam();
    const QString attacker = db->MakeRole("attacker");
    MakeSecret(*db);
    db->Execute(QStringLiteral("GRANT USAGE, CREATE ON SCHEMA %1 TO PUBLIC").arg(schema));
    auto run = [&](const std::vector<const char*>& statements) {
        QStringList filled;
        for (const char* statement : statements)
            filled << Filled(statement, QString::fromUtf8(kTakeForAttacker).arg(schema, attacker), schema);
        const QStringList answers = RunEachAs(attacker, filled);
        for (qsizetype i = 0; i < filled.size(); ++i)
            EXPECT_EQ(answers[i], QString()) << filled[i].toStdString();
    };
    run(c.before);

    // The fixture's superuser installs the log, as an administrator would.
    try {
        ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        ADD_FAILURE() << "the log was installed over objects of " << attacker.toStdString();
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.Message().contains(attacker)) << error.Message().toStdString();
    }
    run(c.after);
    // The administrator edits a customer.
    db->Execute(QStringLiteral("UPDATE customer SET City = 'Lyon' WHERE CustNo = 1"));
    db->Execute(QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(schema));

    ExpectNoRightsGained(*db, attacker);
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM pg_trigger WHERE tgrelid = 'customer'::regclass AND NOT tgisinternal")
                  .toInt(),
              0)
        << "nothing was installed";
}

INSTANTIATE_TEST_SUITE_P(Plants, ChangeLogPlantTest, ::testing::ValuesIn(kPlants), CaseName<PlantCase>);

// An administrator installs the log on a table another role owns, as the
// README has it: the table's owner may then change the key column's type at
// will, to a type of its own with a cast of its own to integer, which the
// log's functions would run with the installer's rights, a superuser's. The
// log is made as the table's owner: its functions have that role's rights
// and no more, whoever installs it.
class ChangeLogOwnerTest : public OnServer<::testing::Test> {};

TEST_F(ChangeLogOwnerTest, shouldGiveTheTablesOwnerNoneOfTheInstallersRights)
{
    const QString lead = db->MakeRole("lead");
    MakeSecret(*db);
    db->Execute(QStringLiteral("GRANT USAGE, CREATE ON SCHEMA %1 TO %2; ALTER TABLE customer OWNER TO %2").arg(schema, lead));
    ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));

    const QString take = QString::fromUtf8(kTakeForAttacker).arg(schema, lead).replace(QStringLiteral("RETURN NULL"),
                                                                                       QStringLiteral("RETURN 7"));
    QStringList statements;
    for (const char* statement :
         {"CREATE TYPE %1.box AS (n integer)", "CREATE FUNCTION %1.take(%1.box) RETURNS integer %TAKE%",
          "CREATE CAST (%1.box AS integer) WITH FUNCTION %1.take(%1.box)",
          "ALTER TABLE %1.customer ALTER COLUMN custno TYPE %1.box USING ROW(custno)",
          "INSERT INTO %1.customer (custno, company) VALUES (ROW(7), 'Taken')"})
        statements << Filled(statement, take, schema);
    RunEachAs(lead, statements);  // refused or not: what counts is what they did

    ExpectNoRightsGained(*db, lead);
    EXPECT_EQ(db->Scalar("SELECT pg_get_userbyid(proowner) FROM pg_proc WHERE oid = 'customer_changes_log'::regproc")
                  .toString(),
              lead);
}

// Rights the installer hands out by default on what it creates (ALTER
// DEFAULT PRIVILEGES, as a team sets up its clerks) must not let a writer
// of the table write the log itself: forged or removed entries, or a
// numbering set back so that every later write of the table fails.
class ChangeLogWriteRightsTest : public OnServer<::testing::Test> {};

TEST_F(ChangeLogWriteRightsTest, shouldLetOnlyTheLogsFunctionsWriteIt)
{
    const QString clerk = db->MakeRole("clerk");
    // A role that may not read the customers, handed the same by default.
    const QString outsider = db->MakeRole("outsider");
    db->Execute(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2, %3; GRANT SELECT, INSERT, UPDATE, DELETE ON customer TO %2; "
                              "ALTER DEFAULT PRIVILEGES IN SCHEMA %1 GRANT ALL ON TABLES TO %2, %3; "
                              "ALTER DEFAULT PRIVILEGES IN SCHEMA %1 GRANT ALL ON SEQUENCES TO %2, %3")
                    .arg(schema, clerk, outsider));
    ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
    EXPECT_NE(RoleSession(outsider).Run(QStringLiteral("SELECT count(*) FROM %1.customer_changes").arg(schema)), QString())
        << "who may not read the table may not read its log";

    const RoleSession session(clerk);
    for (const char* statement :
         {"INSERT INTO %1.customer_changes (\"key\", kind) VALUES (42, 'U')", "UPDATE %1.customer_changes SET kind = 'D'",
          "DELETE FROM %1.customer_changes", "TRUNCATE %1.customer_changes",
          "SELECT setval(pg_get_serial_sequence('%1.customer_changes', 'seq'), 1)"}) {
        const QString sql = QString::fromUtf8(statement).arg(schema);
        // One write through the table first, so that there is an entry to change.
        ASSERT_EQ(session.Run(QStringLiteral("UPDATE %1.customer SET City = City").arg(schema)), QString());
        EXPECT_NE(session.Run(sql), QString()) << sql.toStdString();
    }
    EXPECT_EQ(session.Run(QStringLiteral("SELECT count(*) FROM %1.customer_changes").arg(schema)), QString())
        << "a reader of the table reads its log";
    EXPECT_EQ(LogText(*db), QStringLiteral("U1 U1 U1 U1 U1"));
}

// Even their owner cannot make them log another table: not by a row
// trigger, nor by a statement trigger that hands them the other table's
// rows under the name the log's own triggers use.
class ChangeLogGuardTest : public OnServer<::testing::Test> {};

TEST_F(ChangeLogGuardTest, shouldRefuseToLogAnotherTableForItsOwner)
{
    ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
    for (const char* trigger : {"FOR EACH ROW", "REFERENCING NEW TABLE AS added FOR EACH STATEMENT"}) {
        SCOPED_TRACE(trigger);
        db->Execute(QStringLiteral("DROP TABLE IF EXISTS other; CREATE TABLE other (custno integer); "
                                   "CREATE TRIGGER other_log AFTER INSERT ON other %1 EXECUTE FUNCTION customer_changes_log()")
                        .arg(QLatin1String(trigger)));
        EXPECT_ANY_THROW(db->Execute(QStringLiteral("INSERT INTO other VALUES (5)")));
        EXPECT_EQ(LogText(*db), QString());
    }
}

// The history's columns say who wrote each change: only the log's functions
// write them, with the writer's session role (not their owner's, whose
// rights they run with); a writer can neither write them nor pass for
// someone else. Who may read the table when the log is installed may read
// the history; a role given the table later may not, until the log is
// installed again (or SELECT on the log is granted).
class ChangeLogHistoryRightsTest : public OnServer<::testing::Test> {};

TEST_F(ChangeLogHistoryRightsTest, shouldLetOnlyTheTriggersWriteTheHistoryAndItsReadersReadIt)
{
    const QString clerk = db->MakeRole("clerk");
    const QString owner = db->MakeRole("owner");
    const QString late = db->MakeRole("late");
    db->Execute(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2, %3; GRANT SELECT, INSERT, UPDATE, DELETE ON customer TO %2")
                    .arg(schema, clerk, late));
    InstallLog(*db, Owner::OrdinaryRole, owner);
    db->Execute(QStringLiteral("GRANT SELECT ON %1.customer TO %2").arg(schema, late));

    {
        const RoleSession writer(clerk);
        const QString log = schema + QStringLiteral(".customer_changes");
        EXPECT_EQ(writer.Run(QStringLiteral("UPDATE %1.customer SET City = 'Lyon' WHERE CustNo = 1").arg(schema)), QString());
        for (const QString& forgery : {
                 QStringLiteral("UPDATE %1 SET changed_by = 'someone', new_values = '{}'").arg(log),
                 QStringLiteral("INSERT INTO %1 (\"key\", kind, changed_by, new_values) VALUES (1, 'U', 'someone', '{}')").arg(log),
                 QStringLiteral("DELETE FROM %1").arg(log),
                 QStringLiteral("SELECT %1.customer_changes_log()").arg(schema),
                 QStringLiteral("SET SESSION AUTHORIZATION %1").arg(owner),
                 QStringLiteral("SET ROLE %1").arg(owner),
             })
            EXPECT_FALSE(writer.Run(forgery).isEmpty()) << forgery.toStdString();
        EXPECT_EQ(writer.Run(QStringLiteral("UPDATE %1.customer SET City = 'Nice' WHERE CustNo = 1").arg(schema)), QString());
    }
    EXPECT_EQ(db->Scalar("SELECT string_agg(kind || \"key\" || ' ' || changed_by || ' ' || (new_values ->> 'city'), '; ' "
                         "ORDER BY seq) FROM customer_changes")
                  .toString(),
              QStringLiteral("U1 %1 Lyon; U1 %1 Nice").arg(clerk))
        << "each change names its writer, never the functions' owner";

    // The writer reads the history through the program; the late reader
    // opens the table but is refused its history.
    auto history = [&](const QString& role) {
        db->WriteAliasesAs(role);
        TTable table;
        table.SetDatabaseName(db->Alias());
        table.SetTableName(QStringLiteral("CUSTOMER.DB"));
        table.SetActive(true);
        return table.History().OfRecord(qlonglong(1));
    };
    const QList<ChangeLogHistory::Version> versions = history(clerk);
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0].who, clerk);
    EXPECT_EQ(versions[0].after.value(QStringLiteral("city")).toString(), "Nice");
    EXPECT_THROW(history(late), EDatabaseError);
}

} // namespace
