#pragma once

#include "support/CustomerRow.h"
#include "support/QtPrinters.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>
#include <ostream>

// The kinds of database the table suite runs against.
enum class DatabaseBackend { Sqlite, Postgres };

struct DatabaseFixtureOptions {
    DatabaseBackend backend = DatabaseBackend::Sqlite;
    QString alias = QStringLiteral("DBDEMOS");
    // CREATE statements of the CUSTOMER table (and anything else) in the
    // backend's own dialect; empty: the demo schema. Rows are written into
    // whichever of CustNo, Company, City and Country the table has.
    QString ddl;
    bool readOnlyAlias = false;  // readonly=true in the alias file
    int busyTimeoutMs = 3000;    // busytimeout= in the alias file
    QString tree;                // tree= in the alias file (on-demand, whole), unless empty
};

typedef struct pg_conn PGconn;

// A throwaway customer database for one test:
//   DatabaseFixture db({{1, "Alpha", "Paris", "France"}, {2, "Beta", "PARIS", "France"}});
//   TTable table; table.SetDatabaseName(db.Alias()); table.SetTableName("CUSTOMER.DB"); table.Open();
// It makes a temporary folder with the database file and an aliases.ini
// naming the alias for it, and points CUSTOMER_TREE_ALIASES at that file
// until it is destroyed (the previous value is restored). Execute() and
// Rows() work on a connection of their own: they act as another user would.
//
// On PostgreSQL the database is a fresh schema in the test database of the
// server that ./test starts (scripts/pg-sandbox names it in
// CUSTOMER_TREE_TEST_POSTGRES); the alias names that schema. SQL given to
// Execute() uses '?' placeholders on both backends.
class DatabaseFixture {
public:
    explicit DatabaseFixture(const QList<CustomerRow>& rows = {}, const DatabaseFixtureOptions& options = {});
    ~DatabaseFixture();
    DatabaseFixture(const DatabaseFixture&) = delete;
    DatabaseFixture& operator=(const DatabaseFixture&) = delete;

    // The demo schema, as tools/demo-db writes it: CustNo INTEGER PRIMARY KEY,
    // Company VARCHAR(30) NOT NULL, Street VARCHAR(30), City VARCHAR(20),
    // PostalCode VARCHAR(10), Country VARCHAR(20), Phone VARCHAR(20), an index
    // on Company and UNIQUE (Country, City, Company).
    static QString DemoSchema();
    // The demo schema with the change log of other users' changes, on SQLite
    // (as tools/demo-db writes it).
    static QString SqliteDemoSchemaWithChangeLog();

    // Whether a PostgreSQL server for tests is configured, and if not, why.
    static bool PostgresAvailable();
    static QString PostgresUnavailableReason();
    // The connection keys of the test server (host, port, user, dbname).
    static QMap<QString, QString> PostgresConnection();

    QString Alias() const { return m_options.alias; }
    DatabaseBackend Backend() const { return m_options.backend; }
    // PostgreSQL: the schema that holds this fixture's tables.
    QString Schema() const { return m_schema; }
    QString Folder() const { return m_folder.path(); }
    QString DatabasePath() const;
    QString AliasesPath() const;

    // The lines of the alias's section that say where the database is.
    QStringList AliasLines() const;
    // PostgreSQL over TCP (scripts/pg-sandbox run --tcp): the host, empty
    // when the test server listens on no TCP port; and the alias's lines for
    // a role of this fixture's, made with a password (every role gives one
    // there) and the rights of a clerk on the table. The role goes with the
    // fixture. tlsRefused: the server refuses it over TLS.
    static QString TcpHost();
    QStringList TcpAliasLines(const QString& role, bool tlsRefused = false);
    static constexpr const char* kTcpPassword = "Tcp-4r#x";
    // PostgreSQL: a login role of this fixture's, "<kind>_<schema>", with no
    // rights yet; it goes, with what it owns, when the fixture does.
    QString MakeRole(const QString& kind);
    // Rewrites the alias file so that the alias logs in as role, with
    // nothing else in its section but where the database is.
    void WriteAliasesAs(const QString& role) const;
    // Rewrites the alias file with extra lines in the alias's section
    // (e.g. "readonly=true"), or with a whole text of its own.
    void WriteAliases(const QStringList& extraLines = {}) const;
    void WriteAliasesText(const QByteArray& text) const;

    // Runs SQL on the fixture's own connection; raises std::runtime_error on failure.
    void Execute(const QString& sql, const QVariantList& params = {}) const;
    QVariant Scalar(const QString& sql, const QVariantList& params = {}) const;
    // The customers as stored, ordered by CustNo.
    QList<CustomerRow> Rows() const;
    void Insert(const CustomerRow& row) const;

    // Spoils the page of the database file that holds marker (its type
    // byte), as a failing disk or a stray write would: SQLite reports the
    // file damaged when it reads that page.
    void DamagePageHolding(const QByteArray& marker) const;
    // Replaces the database file (and the files beside it named by suffixes,
    // "-journal" or "-wal") with copies taken while another connection was in
    // the middle of sql, as if that program had been killed there.
    void FreezeInTheMiddleOf(const QString& sql, const QStringList& suffixes) const;

private:
    QStringList WhereLines() const;
    void CreatePostgres();
    void CreateSqlite();

    DatabaseFixtureOptions m_options;
    PGconn* m_postgres = nullptr;
    QString m_schema;
    QTemporaryDir m_folder;
    QString m_connection;
    QByteArray m_previousAliases;
    bool m_hadAliases = false;
    QStringList m_columns;
    QStringList m_roles;
};
