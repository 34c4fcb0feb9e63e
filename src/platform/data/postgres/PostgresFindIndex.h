#pragma once

#include "platform/data/FindIndexSchema.h"

// A table's find index on a PostgreSQL server: a function of the table's
// schema, <table>_find_fold(text), that folds a text as TextFolding does
// (case and accents, by a fixed table of the same folding), and a GIN
// trigram index (pg_trgm's gin_trgm_ops) over the folded path columns,
// <table>_find. The server keeps the index up to date itself: no trigger,
// no function that runs with its owner's rights. sql/postgres-find-index.sql
// holds the same for a server's administrator.
//
// The function is IMMUTABLE and names everything it uses with its schema
// (a body parsed when it is made, RETURN ...), so nothing a caller's
// search_path holds comes into it; the queries call it on a text
// (CAST(... AS pg_catalog.text)), so that no overload for another type that
// another role made matches better. Installed as the table's owner; the
// statements refuse to go on over a function or relation of these names
// that another role made, and the check at open refuses a function that
// the table's owner does not own.
class PostgresFindIndex : public FindIndexSchema {
public:
    PostgresFindIndex(const QString& schema, const Table& table);

    QStringList Install(DatabaseDriver& driver) override;
    bool IsInstalled(DatabaseDriver& driver) override;
    QString Missing(DatabaseDriver& driver) override;

    QVariantList Patterns(const QString& folded) const override;
    QStringList SessionStatements() const override;
    QStringList StatementsBefore(qsizetype length) const override;
    QString CountSql(qsizetype length) const override;
    QString GroupsSql(int depth, qsizetype length) const override;
    QString KeyRecordSql() const override;

    // The names, by the table's name (customer: customer_find_fold, customer_find).
    static QString FunctionName(const QString& table);
    static QString IndexName(const QString& table);
    // The body of the folding function (RETURN ...), over its argument $1.
    static QString FoldBody();

private:
    QString Folded(const QString& column) const;
    QString Condition(qsizetype length) const;
    QString From() const;
    QString Caption(const QString& column) const;

    QString m_schema;
    Table m_table;
};
