#pragma once

#include "DemoDatabaseWriter.h"

#include "platform/data/AliasDefinition.h"

#include <QString>

// Writes the CUSTOMER table into a PostgreSQL database: the demo schema, the
// customers streamed with COPY, then the index and the change log, all in one
// transaction, so a failed run leaves the database as it was. An existing
// table is replaced (with its change log) only when asked to.
class DemoServerWriter {
public:
    // The alias for a libpq connection string ("host=... dbname=..."); a
    // password in it is refused like one in an alias file.
    static AliasDefinition AliasOfConnectionString(const QString& connection);

    // Whether the alias's database already has a CUSTOMER table (any case).
    static bool TableExists(const AliasDefinition& alias);

    // Throws std::runtime_error (or EDatabaseError) on failure; a user
    // without the right to create (or replace) the table is told which right
    // it lacks and who has it, before anything is written. Returns the count
    // written; where sets where it went ("sales.customer on db.example.org").
    // With changeLog the table gets its change log (ChangeLog).
    static qint64 Write(const AliasDefinition& alias, bool replace, const DemoDatabaseWriter::Source& source,
                       const DemoDatabaseWriter::Renamer& renamer, bool changeLog = true, QString* where = nullptr);
};
