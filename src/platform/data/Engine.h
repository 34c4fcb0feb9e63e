#pragma once

#include "platform/data/AliasDefinition.h"
#include "platform/data/DatabaseDriver.h"

#include <QString>
#include <memory>
#include <optional>


// The database engine behind the tables: resolves database aliases and
// makes the driver for one.
//
// Aliases come from an alias file (read literally by AliasFile): the one
// named by CUSTOMER_TREE_ALIASES, else aliases.ini in the program's
// configuration folder. Each section is an alias:
//   [DBDEMOS]
//   driver=sqlite
//   ; a relative path is relative to the alias file; the whole rest of the
//   ; line is the value, so a comment goes on a line of its own
//   path=/home/me/customers.sqlite
//   readonly=true
//   busytimeout=3000
//   [SHARED]
//   driver=postgres
//   ; libpq's keys: host, port, dbname, user, sslmode, service, ...
//   host=db.example.org
//   dbname=customers
//   ; optional, default public
//   schema=sales
// busytimeout is how many milliseconds a write waits for another writer. Any
// other key is an error naming its line (a misspelling is never ignored). A
// postgres alias never holds a password (one is refused): it comes from
// libpq's password file, service file or environment, or a masked prompt.
// An alias no file names is the SQLite file <ALIAS>.sqlite in the program's
// data folder, when that file exists.
class Engine {
public:
    static constexpr const char* kAliasesVariable = "CUSTOMER_TREE_ALIASES";

    // The alias file in force (it need not exist).
    static QString AliasesFile();
    // The alias as the alias file defines it (alias names ignore case).
    static std::optional<AliasDefinition> ConfiguredAlias(const QString& alias);
    // Where an alias no file names keeps its database.
    static QString DefaultDatabasePath(const QString& alias);
    // Raises EDatabaseError naming what is missing when the alias is unknown.
    static AliasDefinition ResolveAlias(const QString& alias);
    // Raises EDatabaseError for a driver this build does not have.
    static std::unique_ptr<DatabaseDriver> CreateDriver(const AliasDefinition& alias);
    // "CUSTOMER.DB" names the table CUSTOMER.
    static QString TableNameOf(const QString& tableName);
    // The one of the database's tables that tableName names, whatever the
    // case of its letters (CUSTOMER, customer), or "" when none does.
    // Raises EDatabaseError naming them when more than one does.
    static QString TableNamed(const QStringList& tables, const QString& tableName, const QString& aliasName);

    // The errors for what the user has to make before the program can start
    // (the database file, the server's table): each ends with how to make it.
    static QString MissingFileText(const AliasDefinition& alias);
    static QString MissingTableText(const AliasDefinition& alias, const QString& tableName);

private:
    // The keys an alias of the driver may hold (empty for a driver this build
    // does not have); any other key is refused with its line.
    static QStringList KnownAliasKeys(const QString& driver);
    static QString DescribeKeys(const QString& driver);
};
