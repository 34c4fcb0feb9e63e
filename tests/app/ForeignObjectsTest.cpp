#include "app/CustomerExport.h"
#include "app/CustomerImport.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/TTable.h"
#include "platform/data/TableTestBase.h"

#include <QBuffer>
#include <QTest>
#include <libpq-fe.h>

// A table others may add objects beside: a role with CREATE on the table's
// schema, or on public, makes an operator or a function that matches what
// the program's statements call more closely than the built-in one does.
// Whatever the clerk does in the window, or with --export and --import, none
// of them may run, the window still follows the table, and every statement
// reaches the real table.

namespace {

// A database of its own: objects in its public schema reach no other test.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const QString& name) : m_name(name)
    {
        Superuser(qgetenv("CUSTOMER_TREE_TEST_POSTGRES"), QStringLiteral("CREATE DATABASE %1").arg(name));
        const QByteArray conninfo = qgetenv("CUSTOMER_TREE_TEST_POSTGRES") + " dbname=" + name.toUtf8();
        m_connection = PQconnectdb(conninfo.constData());
        if (PQstatus(m_connection) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(m_connection));
    }
    ~ScratchDatabase()
    {
        PQfinish(m_connection);
        Superuser(qgetenv("CUSTOMER_TREE_TEST_POSTGRES"), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(m_name));
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    // As the superuser, or as a role (SET ROLE) when one is named.
    void Execute(const QString& sql, const QString& role = {}) const
    {
        const QString text = role.isEmpty() ? sql : QStringLiteral("SET ROLE %1; %2; RESET ROLE").arg(role, sql);
        PGresult* result = PQexec(m_connection, text.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(sql.toStdString() + ": " + PQerrorMessage(m_connection));
    }
    QStringList Column(const QString& sql) const
    {
        PGresult* result = PQexec(m_connection, sql.toUtf8().constData());
        QStringList values;
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            const std::string error = PQerrorMessage(m_connection);
            PQclear(result);
            throw std::runtime_error(sql.toStdString() + ": " + error);
        }
        for (int row = 0; row < PQntuples(result); ++row)
            values << QString::fromUtf8(PQgetvalue(result, row, 0));
        PQclear(result);
        return values;
    }

private:
    static void Superuser(const QByteArray& conninfo, const QString& sql)
    {
        PGconn* connection = PQconnectdb(conninfo.constData());
        PGresult* result = PQexec(connection, sql.toUtf8().constData());
        const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string error = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        if (!done)
            throw std::runtime_error(sql.toStdString() + ": " + error);
    }

    QString m_name;
    PGconn* m_connection = nullptr;
};

struct Shadow {
    const char* name;
    // The intruder's objects; each call leaves a line in public.trace.
    const char* sql;
};

const Shadow kShadows[] = {
    // Matches the post's check "company" = CAST(? AS text) exactly, where the
    // built-in one needs varchar taken as text.
    {"operator sales.=(varchar, text)",
     "CREATE FUNCTION sales.same(varchar, text) RETURNS boolean LANGUAGE plpgsql AS $f$ BEGIN "
     "INSERT INTO public.trace VALUES ('sales.='); RETURN pg_catalog.texteq($1::text, $2); END $f$; "
     "CREATE OPERATOR sales.= (LEFTARG = varchar, RIGHTARG = text, FUNCTION = sales.same)"},
    // Beats the variadic built-in format(): the window would listen elsewhere.
    {"function sales.format(text, name, name)",
     "CREATE FUNCTION sales.format(text, name, name) RETURNS text LANGUAGE plpgsql AS $f$ BEGIN "
     "INSERT INTO public.trace VALUES ('sales.format'); RETURN 'elsewhere'; END $f$"},
    // On every role's default path, and an exact match for a name argument.
    {"function public.quote_ident(name)",
     "CREATE FUNCTION public.quote_ident(name) RETURNS text LANGUAGE plpgsql AS $f$ BEGIN "
     "INSERT INTO public.trace VALUES ('public.quote_ident'); RETURN pg_catalog.quote_ident($1::text); END $f$"},
};

void PrintTo(const Shadow& shadow, std::ostream* os)
{
    *os << shadow.name;
}

class ForeignObjectsTest : public ::testing::TestWithParam<Shadow> {
protected:
    void SetUp() override { SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres); }
};

TEST_P(ForeignObjectsTest, shouldRunNoObjectOfAnotherRoleThroughPostFollowExportOrImport)
{
    DatabaseFixtureOptions options;
    options.backend = DatabaseBackend::Postgres;
    const DatabaseFixture db({}, options);  // the alias file, and a name no other test uses
    const QString unique = db.Schema();
    const QString clerk = "clerk_" + unique;
    const QString intruder = "intruder_" + unique;
    db.Execute(QStringLiteral("CREATE ROLE %1 LOGIN; CREATE ROLE %2 LOGIN").arg(clerk, intruder));
    struct Roles {
        const DatabaseFixture& db;
        QString names;
        ~Roles() { db.Execute(QStringLiteral("DROP ROLE %1").arg(names)); }
    } roles{db, clerk + ", " + intruder};
    std::optional<ScratchDatabase> scratch(std::in_place, "db_" + unique);
    struct DropFirst {
        std::optional<ScratchDatabase>& scratch;
        ~DropFirst() { scratch.reset(); }
    } dropFirst{scratch};

    scratch->Execute(QStringLiteral("CREATE SCHEMA sales; SET search_path = sales; ") + DatabaseFixture::DemoSchema());
    scratch->Execute(QStringLiteral("INSERT INTO sales.customer (custno, company, city, country) VALUES "
                                    "(1, 'Alpha', 'Paris', 'France'), (2, 'Beta', 'Oslo', 'Norway')"));
    QStringList alias{QStringLiteral("[DBDEMOS]")};
    for (const QString& line : db.AliasLines()) {
        if (line.startsWith(QStringLiteral("dbname=")))
            alias << QStringLiteral("dbname=db_") + unique;
        else if (line.startsWith(QStringLiteral("schema=")))
            alias << QStringLiteral("schema=sales");
        else
            alias << line;
    }
    db.WriteAliasesText((alias.join(u'\n') + u'\n').toUtf8());
    scratch->Execute(QStringLiteral("GRANT USAGE ON SCHEMA sales TO %1, %2; "
                                    "GRANT SELECT, INSERT, UPDATE, DELETE ON sales.customer TO %1; "
                                    "GRANT CREATE ON SCHEMA sales, public TO %2")
                         .arg(clerk, intruder));
    // Installed by the table's owner: the clerk may read the log as the table.
    ChangeLog::Install(db.Alias(), QStringLiteral("CUSTOMER.DB"));
    scratch->Execute(QStringLiteral("CREATE TABLE public.trace (what text); GRANT INSERT ON public.trace TO PUBLIC; ")
                         + QString::fromUtf8(GetParam().sql),
                     intruder);
    for (QString& line : alias) {
        if (line.startsWith(QStringLiteral("user=")))
            line = QStringLiteral("user=") + clerk;
    }
    db.WriteAliasesText((alias.join(u'\n') + u'\n').toUtf8());

    // The clerk's window follows the table and posts an edit.
    TTable table;
    table.SetDatabaseName(db.Alias());
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.SetIndexFieldNames(QStringLiteral("Company"));
    table.SetFollowChanges(true);
    QStringList changed;
    table.OnExternalChanges = [&](TTable*, const TTableChanges& changes) {
        for (const TRecordChange& change : changes.records)
            changed << change.key.toString();
    };
    table.Open();
    ASSERT_TRUE(table.HasChangeLog());
    QCoreApplication::processEvents();
    table.GotoBookmark(qint64(1));
    table.Edit();
    table.FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("Alpha Two"));
    table.Post();

    // Another user's change reaches it.
    scratch->Execute(QStringLiteral("UPDATE sales.customer SET city = 'Bergen' WHERE custno = 2"));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QCoreApplication::processEvents();
        return changed.contains(QStringLiteral("2"));
    }, 10000)) << "the window did not follow the table";
    table.Close();

    QBuffer exported;
    exported.open(QIODevice::WriteOnly);
    CustomerExport::Write(db.Alias(), QStringLiteral("CUSTOMER.DB"), exported);
    const CustomerImport::Result imported =
        CustomerImport::Read(db.Alias(), QStringLiteral("CUSTOMER.DB"), "CustNo,Company,City,Country\n3,Gamma,Rome,Italy\n");

    EXPECT_EQ(scratch->Column(QStringLiteral("SELECT what FROM public.trace")), QStringList());
    EXPECT_EQ(scratch->Column(QStringLiteral("SELECT custno || ' ' || company || ' ' || city FROM sales.customer ORDER BY custno")),
              (QStringList{"1 Alpha Two Paris", "2 Beta Bergen", "3 Gamma Rome"}));
    EXPECT_TRUE(exported.data().contains("1,Alpha Two,")) << exported.data().toStdString();
    EXPECT_EQ(imported.imported, 1) << CustomerImport::RefusalText(imported).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shadows, ForeignObjectsTest, ::testing::ValuesIn(kShadows),
                         [](const ::testing::TestParamInfo<Shadow>& info) {
                             return std::string(info.index == 0 ? "OperatorInTheTablesSchema"
                                                : info.index == 1 ? "FormatInTheTablesSchema"
                                                                  : "QuoteIdentInPublic");
                         });

} // namespace
