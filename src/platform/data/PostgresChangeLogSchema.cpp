#include "platform/data/PostgresChangeLogSchema.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/PostgresDriver.h"

namespace {

QString QuoteIdentifier(const QString& name)
{
    return PostgresDriver::QuoteName(name);
}

QString QuoteLiteral(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

QStringList PostgresChangeLogSchema::Install(const QString& schemaName, const QString& table, const QString& keyColumn,
                                             const KeyType& keyType, qint64 tableOid)
{
    const QString logName = ChangeLog::LogTableName(table);
    // Every object of ours is named with its schema, and the functions look
    // up nothing else but the server's own catalogue: they run as their
    // owner, and a name found through a writer's temporary schema (or an
    // operator a writer could create in the table's schema) would run the
    // writer's code with the owner's rights.
    const QString schema = QuoteIdentifier(schemaName) + u'.';
    const QString log = schema + QuoteIdentifier(logName);
    const QString on = schema + QuoteIdentifier(table);
    const QString key = QuoteIdentifier(keyColumn);
    const QString logRow = schema + QuoteIdentifier(logName + QStringLiteral("_log"));
    const QString notify = schema + QuoteIdentifier(logName + QStringLiteral("_notify"));
    // The key is taken as the built-in type named with its schema: for the
    // table's own column that is no conversion at all, and no cast a writer
    // wrote can come into it.
    auto entry = [&](const char* row, const char* kind) {
        return QStringLiteral("INSERT INTO %1 (\"key\", kind) VALUES (CAST(%2.%3 AS %5), '%4')")
            .arg(log, QLatin1String(row), key, QLatin1String(kind), keyType.qualifiedName);
    };
    // Functions run as their owner: writers need no rights on the log, and
    // cannot write or remove its entries other than through the table. They
    // refuse to run for any other table (the table's number is fixed into
    // them here), so that nobody can fire them with rows of their own making.
    const QString guard = QStringLiteral("    IF TG_RELID OPERATOR(pg_catalog.<>) CAST(%1 AS pg_catalog.oid) THEN\n"
                                         "        RAISE EXCEPTION 'this function logs the changes of another table';\n"
                                         "    END IF;\n")
                              .arg(tableOid);
    const QString function = QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql "
                                            "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$\n%2$body$");
    // A trigger needs no right to run its function: nobody else may call them.
    const QString ownerOnly = QStringLiteral("REVOKE EXECUTE ON FUNCTION %1() FROM PUBLIC");
    return {
        // The statements below name everything they use: nothing a writer
        // of the table's schema made can stand in for what the installer
        // meant.
        QStringLiteral("SET LOCAL search_path = pg_catalog, pg_temp"),
        // The key column may be empty only in the entry that stands for a
        // TRUNCATE.
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "\"key\" %2, kind char(1) NOT NULL CHECK (kind IN ('I', 'U', 'D')), "
                       "CHECK (\"key\" IS NOT NULL OR kind = 'D'))")
            .arg(log, keyType.declared),
        // One entry per record, two for a new key (the old record is gone,
        // another came). Every so many entries the oldest beyond the newest
        // kKeepEntries go, skipping (never waiting for) those another
        // transaction's pruning holds.
        function.arg(logRow,
                     QStringLiteral("DECLARE\n"
                                    "    entry bigint;\n"
                                    "BEGIN\n%8"
                                    "    IF TG_OP = 'INSERT' THEN\n"
                                    "        %1 RETURNING seq INTO entry;\n"
                                    "    ELSIF TG_OP = 'DELETE' THEN\n"
                                    "        %2 RETURNING seq INTO entry;\n"
                                    "    ELSIF OLD.%3 IS NOT DISTINCT FROM NEW.%3 THEN\n"
                                    "        %4 RETURNING seq INTO entry;\n"
                                    "    ELSE\n"
                                    "        %2;\n"
                                    "        %1 RETURNING seq INTO entry;\n"
                                    "    END IF;\n"
                                    "    IF entry % %5 = 0 THEN\n"
                                    "        DELETE FROM %6 WHERE seq IN (SELECT seq FROM %6 WHERE seq <= entry - %7 "
                                    "FOR UPDATE SKIP LOCKED);\n"
                                    "    END IF;\n"
                                    "    RETURN NULL;\n"
                                    "END\n")
                         .arg(entry("NEW", "I"), entry("OLD", "D"), key, entry("NEW", "U"),
                              QString::number(kPruneEvery), log, QString::number(ChangeLog::kKeepEntries), guard)),
        // Once per statement: listeners wake once per commit whatever its
        // size (the server sends one notification per channel and
        // transaction). The channel's name is that of DataVersion's LISTEN.
        function.arg(notify,
                     QStringLiteral("BEGIN\n%2"
                                    "    IF TG_OP = 'TRUNCATE' THEN\n"
                                    "        INSERT INTO %1 (kind) VALUES ('D');\n"
                                    "    END IF;\n"
                                    "    PERFORM pg_catalog.pg_notify('table_changes_' || pg_catalog.md5(pg_catalog.format('%I.%I', TG_TABLE_SCHEMA, "
                                    "TG_TABLE_NAME)), '');\n"
                                    "    RETURN NULL;\n"
                                    "END\n")
                         .arg(log, guard)),
        ownerOnly.arg(logRow),
        ownerOnly.arg(notify),
        QStringLiteral("CREATE OR REPLACE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE ON %2 FOR EACH ROW "
                       "EXECUTE FUNCTION %3()")
            .arg(QuoteIdentifier(logName + QStringLiteral("_log")), on, logRow),
        QStringLiteral("CREATE OR REPLACE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %2 "
                       "FOR EACH STATEMENT EXECUTE FUNCTION %3()")
            .arg(QuoteIdentifier(logName + QStringLiteral("_notify")), on, notify),
        // Who may read the table may read its log.
        QStringLiteral("DO $body$\n"
                       "DECLARE\n"
                       "    reader text;\n"
                       "BEGIN\n"
                       "    FOR reader IN SELECT DISTINCT CASE WHEN a.grantee = 0 THEN 'PUBLIC' "
                       "ELSE pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(a.grantee)) END\n"
                       "            FROM pg_catalog.pg_class AS c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) AS a\n"
                       "            WHERE c.oid = CAST(%1 AS pg_catalog.regclass) AND a.privilege_type = 'SELECT' LOOP\n"
                       "        EXECUTE pg_catalog.format('GRANT SELECT ON %s TO %s', %2, reader);\n"
                       "    END LOOP;\n"
                       "END\n"
                       "$body$")
            .arg(QuoteLiteral(on), QuoteLiteral(log)),
    };
}

QStringList PostgresChangeLogSchema::Drop(const QString& schemaName, const QString& table)
{
    const QString logName = ChangeLog::LogTableName(table);
    const QString schema = QuoteIdentifier(schemaName) + u'.';
    // The triggers go with their functions.
    return {
        QStringLiteral("DROP FUNCTION IF EXISTS %1(), %2() CASCADE")
            .arg(schema + QuoteIdentifier(logName + QStringLiteral("_log")),
                 schema + QuoteIdentifier(logName + QStringLiteral("_notify"))),
        QStringLiteral("DROP TABLE IF EXISTS %1").arg(schema + QuoteIdentifier(logName)),
    };
}
