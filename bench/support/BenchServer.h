#pragma once

#include <QString>

class QTemporaryDir;
struct pg_conn;
typedef struct pg_conn PGconn;

// What the server benchmarks share: their connection and their customers.

// A connection to the server of CUSTOMER_TREE_TEST_POSTGRES, its tables
// looked for in schema (none: the server's default).
PGconn* BenchServerConnect(const QString& schema);

// The customers of schema (records of them, written once by demo-db with
// the change log, installed again where the schema was written without it),
// analysed, with an alias file in folder that points the program at them.
// Says on standard output how many and on which server. Returns a
// connection to the schema.
PGconn* BenchServerCustomers(const QString& schema, qint64 records, const QTemporaryDir& folder);
