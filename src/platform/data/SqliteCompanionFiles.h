#pragma once

#include <QString>

// The files SQLite keeps beside a database (its rollback journal,
// write-ahead log and shared memory), which it takes for the database's own
// whoever made them.
namespace SqliteCompanionFiles {

// Raises EDatabaseError when the database at path lies in a folder every
// user may write to and only owners may clean (as /tmp), beside such a file
// that is neither the caller's nor the database owner's, or not a plain
// file: the pages it held would be written into the database. Elsewhere
// only those who may write the folder can put one there.
void Check(const QString& path, const QString& folder);

} // namespace SqliteCompanionFiles
