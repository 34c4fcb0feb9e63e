#include "platform/data/postgres/PostgresDriver.h"
#include "platform/data/postgres/PostgresFindIndex.h"

#include "platform/data/EDatabaseError.h"

#include <libpq-fe.h>
#include <memory>
#include <optional>

// What the server's catalogue tells of the alias's schema: its tables, their
// columns and keys, what the role may do with them, and the terms the
// columns' types decide.

namespace {

TFieldType FieldTypeOf(const QString& udt)
{
    static const QStringList integers{QStringLiteral("int2"), QStringLiteral("int4"), QStringLiteral("int8"),
                                      QStringLiteral("oid")};
    static const QStringList fractions{QStringLiteral("float4"), QStringLiteral("float8"), QStringLiteral("numeric"),
                                       QStringLiteral("money")};
    if (integers.contains(udt))
        return TFieldType::ftInteger;
    if (fractions.contains(udt))
        return TFieldType::ftFloat;
    if (udt == u"bool")
        return TFieldType::ftBoolean;
    if (udt == u"date")
        return TFieldType::ftDate;
    if (udt == u"timestamp" || udt == u"timestamptz")
        return TFieldType::ftDateTime;
    if (udt == u"bytea")
        return TFieldType::ftBlob;
    return TFieldType::ftString;
}

} // namespace

std::optional<qint64> PostgresDriver::EstimatedRowCount(const QString& quotedTable)
{
    // reltuples is -1 until the table is first analysed (0 before 14, with
    // no pages counted either).
    auto cursor = QueryFew(QStringLiteral("SELECT c.reltuples::bigint, c.relpages FROM pg_catalog.pg_class c "
                                          "WHERE c.oid = pg_catalog.to_regclass(?)"),
                           {quotedTable});
    if (!cursor->Next())
        return std::nullopt;
    const qint64 tuples = cursor->Value(0).toLongLong();
    if (tuples < 0 || (tuples == 0 && cursor->Value(1).toLongLong() == 0))
        return std::nullopt;
    return tuples;
}

QStringList PostgresDriver::TableNames()
{
    QStringList names;
    auto cursor = QueryFew(QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c "
                                       "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                       "WHERE n.nspname = ? AND c.relkind IN ('r', 'p') ORDER BY c.relname"),
                        {m_connection.Schema()});
    while (cursor->Next())
        names << cursor->Value(0).toString();
    return names;
}

QList<ColumnInfo> PostgresDriver::Columns(const QString& table)
{
    QList<ColumnInfo> columns;
    m_traits.clear();
    {
        // The catalogue's views leave out what the role may not read: a table
        // it may not read would look like one without columns or key.
        auto rights = QueryFew(QStringLiteral("SELECT pg_catalog.has_schema_privilege(n.oid, 'USAGE'), "
                                              "pg_catalog.has_any_column_privilege(c.oid, 'SELECT'), current_user "
                                              "FROM pg_catalog.pg_class c "
                                              "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                              "WHERE n.nspname = ? AND c.relname = ?"),
                               {m_connection.Schema(), table});
        if (rights->Next() && !(rights->Value(0).toBool() && rights->Value(1).toBool())) {
            throw EDatabaseError(
                QStringLiteral("Cannot read table '%1' of alias '%2' on %3: permission denied for user '%4', "
                               "who needs USAGE on schema '%5' and SELECT on the table")
                    .arg(table, m_alias, ServerOf(m_connection.Handle()), rights->Value(2).toString(), m_connection.Schema()));
        }
    }
    {
        auto cursor = QueryFew(QStringLiteral("SELECT column_name, data_type, udt_name, character_maximum_length, "
                                           "is_nullable = 'NO' FROM information_schema.columns "
                                           "WHERE table_schema = ? AND table_name = ? ORDER BY ordinal_position"),
                            {m_connection.Schema(), table});
        while (cursor->Next()) {
            ColumnInfo column;
            column.name = cursor->Value(0).toString();
            const QString udt = cursor->Value(2).toString();
            column.type = FieldTypeOf(udt);
            const QVariant size = cursor->Value(3);
            column.declaredType = cursor->Value(1).toString();
            if (size.isValid()) {
                column.size = QVariant(size).toInt();
                column.declaredType += QStringLiteral("(%1)").arg(column.size);
            }
            column.notNull = cursor->Value(4).toString() == u"YES" || cursor->Value(4).toString() == u"true"
                || cursor->Value(4).toString() == u"t";
            columns << column;
            ColumnTraits traits;
            traits.text = udt == u"varchar" || udt == u"text" || udt == u"name";
            traits.bpchar = udt == u"bpchar";
            traits.integer = column.type == TFieldType::ftInteger;
            traits.notNull = column.notNull;
            m_traits.insert(QuoteIdentifier(column.name), traits);
        }
    }
    auto key = QueryFew(QStringLiteral("SELECT a.attname, k.ord FROM pg_catalog.pg_index i "
                                    "CROSS JOIN LATERAL pg_catalog.unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
                                    "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                                    "WHERE i.indisprimary AND i.indrelid = (SELECT c.oid FROM pg_catalog.pg_class c "
                                    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                    "WHERE n.nspname = ? AND c.relname = ?)"),
                     {m_connection.Schema(), table});
    while (key->Next()) {
        const QString name = key->Value(0).toString();
        for (ColumnInfo& column : columns) {
            if (column.name == name) {
                column.primaryKeyIndex = key->Value(1).toInt();
                column.notNull = true;
                m_traits[QuoteIdentifier(column.name)].notNull = true;
            }
        }
    }
    return columns;
}

QList<QStringList> PostgresDriver::UniqueKeys(const QString& table)
{
    QList<QStringList> keys;
    auto cursor = QueryFew(QStringLiteral("SELECT i.indexrelid, a.attname FROM pg_catalog.pg_index i "
                                       "CROSS JOIN LATERAL pg_catalog.unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
                                       "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid "
                                       "AND a.attnum = k.attnum AND k.attnum > 0 "
                                       "WHERE i.indisunique AND i.indpred IS NULL AND k.ord <= i.indnkeyatts "
                                       "AND i.indrelid = (SELECT c.oid FROM pg_catalog.pg_class c "
                                       "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                       "WHERE n.nspname = ? AND c.relname = ?) "
                                       "ORDER BY i.indisprimary DESC, i.indexrelid, k.ord"),
                        {m_connection.Schema(), table});
    qlonglong index = -1;
    QStringList columns;
    bool onColumnsOnly = true;
    auto flush = [&] {
        if (index >= 0 && onColumnsOnly && !columns.isEmpty())
            keys << columns;
        columns.clear();
        onColumnsOnly = true;
    };
    while (cursor->Next()) {
        const qlonglong current = cursor->Value(0).toLongLong();
        if (current != index) {
            flush();
            index = current;
        }
        const QVariant name = cursor->Value(1);
        if (!name.isValid())
            onColumnsOnly = false;  // an index on an expression
        columns << name.toString();
    }
    flush();
    return keys;
}

QString PostgresDriver::ImplicitRowKey(const QList<ColumnInfo>&) const
{
    // A row's physical address changes with every update: no stable key.
    return {};
}

bool PostgresDriver::IsTableReadOnly(const QString& table)
{
    if (m_connection.IsReadOnly())
        return true;
    auto cursor = QueryFew(QStringLiteral("SELECT pg_catalog.has_table_privilege(c.oid, 'INSERT') AND pg_catalog.has_table_privilege(c.oid, 'UPDATE') "
                                       "AND pg_catalog.has_table_privilege(c.oid, 'DELETE') FROM pg_catalog.pg_class c "
                                       "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                       "WHERE n.nspname = ? AND c.relname = ?"),
                        {m_connection.Schema(), table});
    return !cursor->Next() || !cursor->Value(0).toBool();
}

QString PostgresDriver::QuoteTable(const QString& table) const
{
    // The session searches only the catalogue: a table is always named with
    // its schema.
    return QuoteName(m_connection.Schema()) + u'.' + QuoteName(table);
}

QString PostgresDriver::OrderTerm(const QString& quotedColumn, bool descending) const
{
    // The server sorts NULL last in ascending order. A column that cannot
    // hold NULL is left plain, so that an index on it gives the order.
    if (m_traits.value(quotedColumn).notNull)
        return descending ? quotedColumn + QStringLiteral(" DESC") : quotedColumn;
    return descending ? quotedColumn + QStringLiteral(" DESC NULLS LAST") : quotedColumn + QStringLiteral(" NULLS FIRST");
}

QString PostgresDriver::SameValueTerm(const QString& quotedColumn) const
{
    const ColumnTraits traits = m_traits.value(quotedColumn);
    // Numbers and blank-padded text compare by value; other text byte for
    // byte whatever the column's collation; any other type by the text the
    // server wrote when the row was read.
    if (traits.integer || traits.bpchar)
        return quotedColumn + QStringLiteral(" = ?");
    if (traits.text)
        return quotedColumn + QStringLiteral(" = CAST(? AS text) COLLATE \"C\"");
    return QStringLiteral("CAST(%1 AS text) = CAST(? AS text) COLLATE \"C\"").arg(quotedColumn);
}

QString PostgresDriver::IndexedSameValueTerm(const QString& quotedColumn) const
{
    // The exact comparison in "C" would pass by an index in the column's
    // own collation; a deterministic collation (every database default is
    // one, and HasIndexLeadingWith takes no other) tells two texts equal
    // only when their bytes are.
    const ColumnTraits traits = m_traits.value(quotedColumn);
    if (traits.text || traits.integer || traits.bpchar)
        return quotedColumn + QStringLiteral(" = ?");
    return SameValueTerm(quotedColumn);
}

bool PostgresDriver::HasIndexLeadingWith(const QString& table, const QStringList& columns)
{
    // A b-tree on the columns themselves, each in the column's own
    // collation, valid and not partial: the one the level reads seek in.
    // The collation is to be deterministic: in one that tells texts of other
    // bytes equal ("Paris" and "PARIS"), the walk from one value to the
    // next would pass over one of them and the prefix's = would put its
    // records under the other.
    auto cursor = QueryFew(QStringLiteral("SELECT i.indexrelid, k.ord, a.attname FROM pg_catalog.pg_index i "
                                          "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid "
                                          "JOIN pg_catalog.pg_am am ON am.oid = ic.relam "
                                          "CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(i.indkey::int2[]), pg_catalog.unnest(i.indcollation::oid[])) "
                                          "WITH ORDINALITY AS k(attnum, coll, ord) "
                                          "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                                          "LEFT JOIN pg_catalog.pg_collation co ON co.oid = k.coll "
                                          "WHERE am.amname = 'btree' AND i.indisvalid AND i.indpred IS NULL "
                                          "AND k.ord <= i.indnkeyatts AND k.coll = a.attcollation "
                                          "AND (k.coll = 0 OR co.collisdeterministic) "
                                          "AND i.indrelid = (SELECT c.oid FROM pg_catalog.pg_class c "
                                          "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                          "WHERE n.nspname = ? AND c.relname = ?) "
                                          "ORDER BY i.indexrelid, k.ord"),
                           {m_connection.Schema(), table});
    qlonglong index = -1;
    qsizetype matched = 0;
    while (cursor->Next()) {
        const qlonglong current = cursor->Value(0).toLongLong();
        if (current != index) {
            index = current;
            matched = 0;
        }
        // Positions run 1, 2, ...: a column left out (an expression, another
        // collation) ends the lead.
        if (matched < columns.size() && cursor->Value(1).toLongLong() == matched + 1
            && cursor->Value(2).toString() == columns[matched]) {
            ++matched;
            if (matched == columns.size())
                return true;
        } else {
            matched = columns.size() + 1;  // this index leads with other columns
        }
    }
    return false;
}

std::unique_ptr<FindIndexSchema> PostgresDriver::FindIndex(const FindIndexSchema::Table& table)
{
    return std::make_unique<PostgresFindIndex>(Schema(), table);
}

std::function<void()> PostgresDriver::Interrupter()
{
    CheckOpen();
    // The cancel request goes on a connection of its own: PQcancel may be
    // called from any thread, the object made here on the connection's.
    std::shared_ptr<PGcancel> cancel(PQgetCancel(Handle()), PQfreeCancel);
    return [cancel] {
        char reason[256];
        if (cancel)
            PQcancel(cancel.get(), reason, sizeof reason);
    };
}
