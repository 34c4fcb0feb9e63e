#pragma once

#include <QString>

struct sqlite3;

// What of a database file from someone else the SQLite driver refuses
// before reading it, besides what the connection's settings keep out.
namespace SqliteUntrustedFile {

// SQLite takes the files beside a database (its rollback journal,
// write-ahead log and shared memory) for the database's own, whoever made
// them, and writes the pages they hold into it. Raises EDatabaseError when
// the database at path lies in a folder every user may write to and only
// owners may clean (as /tmp), beside such a file that is neither the
// caller's nor the database owner's, or not a plain file. Elsewhere only
// those who may write the folder can put one there.
void CheckCompanions(const QString& path, const QString& folder);

// A virtual table runs its module's code on what the file keeps for it,
// which the file's maker may have crafted (a full-text index's own tables
// can take their reader over); even reading its columns starts that code.
// Raises EDatabaseError when the table is one, or one's own table.
void RefuseVirtualTable(sqlite3* db, const QString& table);

} // namespace SqliteUntrustedFile
