#pragma once

#include "platform/data/AliasDefinition.h"
#include "platform/data/DatabaseDriver.h"

#include <QString>
#include <memory>
#include <optional>


// The database engine behind the tables: resolves database aliases and
// makes the driver for one.
//
// Aliases come from an INI file: the one named by CUSTOMER_TREE_ALIASES, else
// aliases.ini in the program's configuration folder. Each section is an alias:
//   [DBDEMOS]
//   driver=sqlite
//   path=/home/me/customers.sqlite   ; relative paths are relative to the INI file
//   readonly=true                    ; optional
//   busytimeout=3000                 ; optional, milliseconds a write waits for another writer
//   [SHARED]
//   driver=postgres
//   host=db.example.org              ; libpq's keys: host, port, dbname, user, sslmode, service, ...
//   dbname=customers
//   schema=sales                     ; optional, default public
// A postgres alias never holds a password (one is refused): it comes from
// libpq's password file, service file or environment, or a masked prompt.
// An alias no file names is the SQLite file <ALIAS>.sqlite in the program's
// data folder, when that file exists.
class Engine {
public:
    static constexpr const char* AliasesVariable = "CUSTOMER_TREE_ALIASES";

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
};
