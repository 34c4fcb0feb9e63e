#pragma once

#include "platform/data/AliasDefinition.h"
#include "platform/data/BulkInsert.h"
#include "platform/data/ChangeFollowing.h"
#include "platform/data/ColumnInfo.h"
#include "platform/data/FindIndexSchema.h"
#include "platform/data/RecordCursor.h"

#include <QList>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

// The seam between the tables and one kind of database. A driver owns one
// connection. SQL text handed to it is built only from identifiers it quoted
// itself; every value is a bound parameter ('?' placeholders). Failures raise
// EDatabaseError with a reason (locked, key violation, ...) and the driver's
// message, without a component name.
class DatabaseDriver {
public:
    virtual ~DatabaseDriver() = default;

    // Connects to what the alias names; never creates a database.
    virtual void Open(const AliasDefinition& alias) = 0;
    virtual void Close() = 0;
    virtual bool IsReadOnly() const = 0;
    // Why the database takes no writes, for the user ("the folder ... cannot
    // be written"); empty when it takes them.
    virtual QString ReadOnlyReason() const { return {}; }
    // What others on the way to the database could read or change, worded
    // for the user (a server reached over TCP without TLS); empty when nothing.
    virtual QString TransportWarning() const { return {}; }
    // Whether this connection may not insert, update or delete rows of the
    // table: the database is read-only, or the user lacks the rights.
    virtual bool IsTableReadOnly(const QString& table)
    {
        Q_UNUSED(table);
        return IsReadOnly();
    }

    virtual QStringList TableNames() = 0;
    virtual QList<ColumnInfo> Columns(const QString& table) = 0;
    // Every set of columns whose values must be unique, the primary key included.
    virtual QList<QStringList> UniqueKeys(const QString& table) = 0;
    // A hidden column that identifies rows of a table without a primary key,
    // or "" when the driver has none.
    virtual QString ImplicitRowKey(const QList<ColumnInfo>& columns) const = 0;

    virtual QString QuoteIdentifier(const QString& name) const = 0;
    // A table of the alias's database as statements name it.
    virtual QString QuoteTable(const QString& table) const { return QuoteIdentifier(table); }
    // An ORDER BY term that sorts NULL before every value in ascending order.
    virtual QString OrderTerm(const QString& quotedColumn, bool descending) const = 0;
    // A condition true when the column holds exactly the bound value: no
    // case folding or blank trimming of the column's own collation.
    virtual QString SameValueTerm(const QString& quotedColumn) const = 0;
    // SameValueTerm as an index on the column can answer it: where the
    // exact comparison would pass the index by (a collation of its own), the
    // column's own equality, exact wherever the collation tells every two
    // texts apart.
    virtual QString IndexedSameValueTerm(const QString& quotedColumn) const { return SameValueTerm(quotedColumn); }
    // Whether an index of the table (not partial, on plain columns in their
    // own order and collation) has these columns, in this order, as its first.
    virtual bool HasIndexLeadingWith(const QString& table, const QStringList& columns)
    {
        Q_UNUSED(table);
        Q_UNUSED(columns);
        return false;
    }
    // The verbs that start an INSERT and an UPDATE which a constraint refuses
    // without ever deleting or replacing other rows.
    virtual QString InsertCommand() const = 0;
    virtual QString UpdateCommand() const = 0;

    // A query whose rows may be many (a walk): the driver streams them.
    virtual std::unique_ptr<RecordCursor> Query(const QString& sql, const QVariantList& params) = 0;
    // Whether an open walk keeps other connections from committing (a
    // database locked as a whole), so that none may stay open while the
    // user does something else.
    virtual bool WalksHoldOffWriters() const { return true; }
    // About how many rows quotedTable holds, from what the database keeps
    // about it, without reading it; nothing where it keeps no such figure.
    virtual std::optional<qint64> EstimatedRowCount(const QString& /*quotedTable*/) { return std::nullopt; }
    // A query that gives a row or a few (a look-up by key, LIMIT 1): a driver
    // may read them in one go.
    virtual std::unique_ptr<RecordCursor> QueryFew(const QString& sql, const QVariantList& params)
    {
        return Query(sql, params);
    }
    // Runs a statement; returns the number of rows it changed.
    virtual qint64 Execute(const QString& sql, const QVariantList& params) = 0;
    // The key the database gave the last inserted row of a table keyed by ImplicitRowKey().
    virtual QVariant LastInsertKey() = 0;

    // Rows added to a table in bulk, in a transaction of their own (see
    // BulkInsert); the names unquoted, as the catalogue gives them.
    virtual std::unique_ptr<BulkInsert> BeginBulkInsert(const QString& table, const QStringList& columns) = 0;

    // A write transaction that holds the write lock from its start.
    virtual void BeginWrite() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;

    // Following other users' changes, or null where the driver cannot.
    virtual ChangeFollowing* Following() { return nullptr; }
    // A way to stop the statement this connection runs, callable from any
    // thread (the statement then raises EDatabaseError); made on the
    // connection's own thread, while it is open, and valid as long as it
    // stays open. Empty where the driver cannot.
    virtual std::function<void()> Interrupter() { return {}; }
    // The find index of a table, or null where the driver has none.
    virtual std::unique_ptr<FindIndexSchema> FindIndex(const FindIndexSchema::Table& table)
    {
        Q_UNUSED(table)
        return nullptr;
    }
};
