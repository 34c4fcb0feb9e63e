#pragma once

#include <QString>
#include <vector>

class QTemporaryDir;
class TTreeNodes;

// What the whole-program benchmarks share: their databases and the alias
// file that points the program at one.

// The SQLite file of 1,000,000 customers (CUSTOMER_TREE_BENCH_DB, default
// ~/.cache/customer-tree-bench/customers-1000000.sqlite), written by demo-db
// on first use, copied into folder: the benchmarks change records. Returns
// the copy's path.
QString SqliteWorkingCopy(const QTemporaryDir& folder);

// Writes an alias file in folder whose alias DBDEMOS has the given lines
// ("driver=...\n..."), and points the program at it (CUSTOMER_TREE_ALIASES).
void UseAliasFile(const QTemporaryDir& folder, const QString& aliasLines);
QString SqliteAliasLines(const QString& path);
// The server of CUSTOMER_TREE_TEST_POSTGRES, tables in schema.
QString PostgresAliasLines(const QString& schema);

// Runs the event loop until the tree's idle work is done (every level the
// open left unsorted sorted, the data index made), as in a window open for
// a while.
struct IdleWork {
    qint64 totalMs = 0;
    qint64 longestTurnMs = 0;  // what a user's key would have waited at most
};
IdleWork FinishIdleWork(const TTreeNodes& tree);

// Google Benchmark statistics over the repetitions.
double MinOf(const std::vector<double>& values);
double MaxOf(const std::vector<double>& values);
