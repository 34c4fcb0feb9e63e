#include "platform/data/postgres/PostgresChangeLogSchema.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "platform/data/postgres/PostgresStatementText.h"

namespace {

using PostgresStatementText::QuoteLiteral;

QString QuoteIdentifier(const QString& name)
{
    return PostgresStatementText::QuoteName(name);
}

// The body of the function the table's three statement triggers run. %1 the
// log, %2 the key column, %3 the key's type, %4 the guard, %5 kPruneEvery,
// %6 kKeepEntries, %7 the days entries are kept.
//
// A statement logs each record it touched, or, past as many as the log
// keeps, one entry without a key that says any record may have changed:
// followers would read the whole table again either way. Each entry holds
// the writer's transaction, so that followers read the entries by the
// commits they have seen, whatever order their numbers are in; and, for the
// record's history, the statement's time on the server's clock, the
// session's role (SESSION_USER: the function runs as its owner, so
// current_user would name the owner; a session cannot change its session
// role without being a superuser), and the record's columns before and
// after as the rows themselves give them.
//
// Every kPruneEvery-th number makes the statement that took it drop the
// entries kKeepEntries behind it: each statement only the span behind its
// own numbers, which no other statement of its transaction covers, so that
// nothing deleted before is looked at again; rows another transaction's
// pruning holds are skipped, never waited for. The same statement drops the
// entries older than the days kept among the oldest 2 * kPruneEvery, so that
// the age is kept up with as the log grows, at a bounded cost. What it
// dropped is told by an entry of its own (kind 'P', numbered below zero,
// with the newest transaction among those it dropped and the list of them):
// a follower that had not yet seen one of them reads the whole table again.
// The list, not the newest alone, tells a follower that has kept up from one
// that has not while any other transaction of the server (of any database)
// runs across its rounds.
const char* const kLogBody = R"sql(DECLARE
    changed bigint;
    first_entry bigint;
    last_entry bigint;
    low bigint;
    high bigint;
    stamp timestamptz := pg_catalog.statement_timestamp();
    writer text := CAST(SESSION_USER AS pg_catalog.text);
BEGIN
%4    IF TG_OP = 'DELETE' THEN
        SELECT pg_catalog.count(*) INTO changed FROM removed;
    ELSE
        SELECT pg_catalog.count(*) INTO changed FROM added;
    END IF;
    IF changed OPERATOR(pg_catalog.=) 0 THEN
        RETURN NULL;
    ELSIF changed OPERATOR(pg_catalog.>) %6 THEN
        INSERT INTO %1 (kind, changed_at, changed_by) VALUES ('D', stamp, writer) RETURNING seq, seq INTO first_entry, last_entry;
    ELSIF TG_OP = 'INSERT' THEN
        WITH entry AS (INSERT INTO %1 ("key", kind, changed_at, changed_by, new_values)
                       SELECT CAST(a.%2 AS %3), 'I', stamp, writer, pg_catalog.to_jsonb(a) FROM added AS a RETURNING seq)
        SELECT pg_catalog.min(seq), pg_catalog.max(seq) INTO first_entry, last_entry FROM entry;
    ELSIF TG_OP = 'DELETE' THEN
        WITH entry AS (INSERT INTO %1 ("key", kind, changed_at, changed_by, old_values)
                       SELECT CAST(r.%2 AS %3), 'D', stamp, writer, pg_catalog.to_jsonb(r) FROM removed AS r RETURNING seq)
        SELECT pg_catalog.min(seq), pg_catalog.max(seq) INTO first_entry, last_entry FROM entry;
    ELSE
        -- A key there before and after is a changed record; one there only
        -- before is gone, one only after came.
        WITH entry AS (
            INSERT INTO %1 ("key", kind, changed_at, changed_by, old_values, new_values)
            SELECT coalesce(n.k, o.k), CASE WHEN o.k IS NULL THEN 'I' WHEN n.k IS NULL THEN 'D' ELSE 'U' END, stamp, writer, o.v, n.v
            FROM (SELECT CAST(r.%2 AS %3) AS k, pg_catalog.to_jsonb(r) AS v FROM removed AS r) AS o
            FULL JOIN (SELECT CAST(a.%2 AS %3) AS k, pg_catalog.to_jsonb(a) AS v FROM added AS a) AS n ON n.k OPERATOR(pg_catalog.=) o.k
            RETURNING seq)
        SELECT pg_catalog.min(seq), pg_catalog.max(seq) INTO first_entry, last_entry FROM entry;
    END IF;
    IF (last_entry OPERATOR(pg_catalog./) %5) OPERATOR(pg_catalog.=) ((first_entry OPERATOR(pg_catalog.-) 1) OPERATOR(pg_catalog./) %5) THEN
        RETURN NULL;
    END IF;
    low := (first_entry OPERATOR(pg_catalog.-) 1) OPERATOR(pg_catalog./) %5 OPERATOR(pg_catalog.*) %5 OPERATOR(pg_catalog.-) %6;
    high := last_entry OPERATOR(pg_catalog./) %5 OPERATOR(pg_catalog.*) %5 OPERATOR(pg_catalog.-) %6;
    IF high OPERATOR(pg_catalog.<=) 0 THEN
        low := 0;
        high := 0;
    END IF;
    WITH counted AS (
        DELETE FROM %1 WHERE seq IN (
            SELECT l.seq FROM %1 AS l
            WHERE (l.seq OPERATOR(pg_catalog.>) low AND l.seq OPERATOR(pg_catalog.<=) high)
               OR (l.seq OPERATOR(pg_catalog.>=) OPERATOR(pg_catalog.-) high
                   AND l.seq OPERATOR(pg_catalog.<) OPERATOR(pg_catalog.-) low)
            FOR UPDATE SKIP LOCKED)
        RETURNING xid),
    aged AS (
        DELETE FROM %1 WHERE seq IN (
            SELECT o.seq FROM (SELECT l.seq, l.changed_at FROM %1 AS l WHERE l.seq OPERATOR(pg_catalog.>) high
                               ORDER BY l.seq LIMIT %5 OPERATOR(pg_catalog.*) 2 FOR UPDATE SKIP LOCKED) AS o
            WHERE o.changed_at OPERATOR(pg_catalog.<) (stamp OPERATOR(pg_catalog.-) pg_catalog.make_interval(days => %7)))
        RETURNING xid)
    INSERT INTO %1 (seq, kind, below, pruned) OVERRIDING SYSTEM VALUE
    SELECT OPERATOR(pg_catalog.-) last_entry, 'P', pg_catalog.max(g.xid), pg_catalog.array_agg(DISTINCT g.xid)
    FROM (SELECT c.xid FROM counted AS c UNION ALL SELECT a.xid FROM aged AS a) AS g
    HAVING pg_catalog.count(*) OPERATOR(pg_catalog.>) 0;
    RETURN NULL;
END
)sql";

} // namespace

QStringList PostgresChangeLogSchema::Install(const QString& schemaName, const QString& table, const QString& keyColumn,
                                             const KeyType& keyType, qint64 tableOid, int keepDays)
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
    auto trigger = [&](const char* suffix) { return QuoteIdentifier(logName + QLatin1String(suffix)); };
    // Functions run as their owner: writers need no rights on the log, and
    // cannot write or remove its entries other than through the table. They
    // refuse to run for any other table (the table's number is fixed into
    // them here), so that nobody can fire them with rows of their own making.
    // The key is taken as the built-in type named with its schema: for the
    // table's own column that is no conversion at all, and no cast a writer
    // wrote can come into it.
    const QString guard = QStringLiteral("    IF TG_RELID OPERATOR(pg_catalog.<>) CAST(%1 AS pg_catalog.oid) THEN\n"
                                         "        RAISE EXCEPTION 'this function logs the changes of another table';\n"
                                         "    END IF;\n")
                              .arg(tableOid);
    const QString function = QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql "
                                            "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$\n%2$body$");
    // A trigger needs no right to run its function: nobody else may call them.
    const QString ownerOnly = QStringLiteral("REVOKE EXECUTE ON FUNCTION %1() FROM PUBLIC");
    // What the installer is about to alter, fill in or let the functions
    // write must be its own: a role that may create in the schema could
    // have made a log table (with a trigger, a rule or a column type of its
    // own) or the functions beforehand, and the installer's statements
    // would take them as found; a function replaced keeps its owner, who
    // could change it again. Checked before the log is altered, and again
    // once the functions are in place.
    const QString ownCheck =
        QStringLiteral("DO $check$\n"
                       "DECLARE\n"
                       "    taken text;\n"
                       "BEGIN\n"
                       "    SELECT pg_catalog.format('%s belongs to %s', o.what, pg_catalog.pg_get_userbyid(o.owner)) INTO taken\n"
                       "    FROM (SELECT CAST(CAST(c.oid AS pg_catalog.regclass) AS pg_catalog.text) AS what, c.relowner AS owner\n"
                       "            FROM pg_catalog.pg_class AS c\n"
                       "            WHERE c.relnamespace OPERATOR(pg_catalog.=) CAST(%1 AS pg_catalog.regnamespace)\n"
                       "              AND c.relname OPERATOR(pg_catalog.=) ANY (ARRAY[CAST(%2 AS pg_catalog.name), CAST(%3 AS pg_catalog.name)])\n"
                       "          UNION ALL\n"
                       "          SELECT CAST(CAST(p.oid AS pg_catalog.regprocedure) AS pg_catalog.text), p.proowner\n"
                       "            FROM pg_catalog.pg_proc AS p\n"
                       "            WHERE p.pronamespace OPERATOR(pg_catalog.=) CAST(%1 AS pg_catalog.regnamespace)\n"
                       "              AND p.pronargs OPERATOR(pg_catalog.=) 0\n"
                       "              AND p.proname OPERATOR(pg_catalog.=) ANY (ARRAY[CAST(%4 AS pg_catalog.name), CAST(%5 AS pg_catalog.name)])) AS o\n"
                       "    WHERE pg_catalog.pg_get_userbyid(o.owner) OPERATOR(pg_catalog.<>) current_user\n"
                       "    LIMIT 1;\n"
                       "    IF taken IS NOT NULL THEN\n"
                       "        RAISE EXCEPTION 'the change log is not installed: % and not to %, who installs it; "
                       "what another role made could run its code with the installer''s rights. Its owner or an "
                       "administrator has to drop it first', taken, current_user;\n"
                       "    END IF;\n"
                       "END\n"
                       "$check$")
            .arg(QuoteLiteral(QuoteIdentifier(schemaName)), QuoteLiteral(logName),
                 QuoteLiteral(logName + QStringLiteral("_xid")), QuoteLiteral(logName + QStringLiteral("_log")),
                 QuoteLiteral(logName + QStringLiteral("_notify")));
    // The log is made as the table's owner, whoever installs it (a
    // superuser, say): its functions then run with that role's rights and
    // no more. The owner may change the table at will (the key's type to
    // one of its own, with a cast of its own) and so could otherwise run
    // code with the installer's rights.
    const QString asOwner =
        QStringLiteral("DO $role$\n"
                       "DECLARE\n"
                       "    owner pg_catalog.name;\n"
                       "BEGIN\n"
                       "    SELECT pg_catalog.pg_get_userbyid(c.relowner) INTO owner FROM pg_catalog.pg_class AS c\n"
                       "    WHERE c.oid OPERATOR(pg_catalog.=) CAST(%1 AS pg_catalog.oid);\n"
                       "    IF owner OPERATOR(pg_catalog.=) current_user THEN\n"
                       "        RETURN;\n"
                       "    END IF;\n"
                       "    IF NOT pg_catalog.pg_has_role(owner, 'MEMBER') THEN\n"
                       "        RAISE EXCEPTION 'the change log is not installed: its table belongs to %, and only that "
                       "role (or one that may act as it, as a superuser) installs it', owner;\n"
                       "    END IF;\n"
                       "    EXECUTE pg_catalog.format('SET LOCAL ROLE %I', owner);\n"
                       "END\n"
                       "$role$")
            .arg(tableOid);
    const QString kindCheck = QuoteIdentifier(logName + QStringLiteral("_kind_check"));
    const QString keyCheck = QuoteIdentifier(logName + QStringLiteral("_check"));
    return {
        // The statements below name everything they use: nothing a writer
        // of the table's schema made can stand in for what the installer
        // meant.
        QStringLiteral("SET LOCAL search_path = pg_catalog, pg_temp"),
        asOwner,
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "\"key\" %2, kind char(1) NOT NULL)")
            .arg(log, keyType.declared),
        ownCheck,
        // The writer's transaction (entries of a log made before it had none
        // are taken as seen by everyone), and in a pruning's entry the newest
        // transaction it dropped, and all of them. The key column may be
        // empty only in an entry that stands for any record, and in a
        // pruning's.
        QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS xid pg_catalog.xid8 NOT NULL DEFAULT '0', "
                       "ADD COLUMN IF NOT EXISTS below pg_catalog.xid8, ADD COLUMN IF NOT EXISTS pruned pg_catalog.xid8[], "
                       "ALTER COLUMN xid SET DEFAULT pg_catalog.pg_current_xact_id(), "
                       "DROP CONSTRAINT IF EXISTS %2, DROP CONSTRAINT IF EXISTS %3, "
                       "ADD CONSTRAINT %2 CHECK (kind IN ('I', 'U', 'D', 'P')), "
                       "ADD CONSTRAINT %3 CHECK (\"key\" IS NOT NULL OR kind IN ('D', 'P'))")
            .arg(log, kindCheck, keyCheck),
        // Followers look for the transactions they have not seen yet.
        QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (xid)")
            .arg(QuoteIdentifier(logName + QStringLiteral("_xid")), log),
        // A record's history: when, who, and its columns before and after
        // (entries of a log made before these were kept have none); looked
        // up by the record's key.
        QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS changed_at timestamptz, "
                       "ADD COLUMN IF NOT EXISTS changed_by text, ADD COLUMN IF NOT EXISTS old_values jsonb, "
                       "ADD COLUMN IF NOT EXISTS new_values jsonb")
            .arg(log),
        QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (\"key\", seq)")
            .arg(QuoteIdentifier(logName + QStringLiteral("_key")), log),
        function.arg(logRow, QString::fromLatin1(kLogBody)
                                 .arg(log, key, keyType.qualifiedName, guard, QString::number(kPruneEvery),
                                      QString::number(ChangeLog::kKeepEntries), QString::number(keepDays))),
        // Once per statement: listeners wake once per commit whatever its
        // size (the server sends one notification per channel and
        // transaction). The channel's name is that of DataVersion's LISTEN.
        function.arg(notify,
                     QStringLiteral("BEGIN\n%2"
                                    "    IF TG_OP = 'TRUNCATE' THEN\n"
                                    "        INSERT INTO %1 (kind, changed_at, changed_by) VALUES ('D', pg_catalog.statement_timestamp(), "
                                    "CAST(SESSION_USER AS pg_catalog.text));\n"
                                    "    END IF;\n"
                                    "    PERFORM pg_catalog.pg_notify('table_changes_' || pg_catalog.md5(pg_catalog.format('%I.%I', TG_TABLE_SCHEMA, "
                                    "TG_TABLE_NAME)), '');\n"
                                    "    RETURN NULL;\n"
                                    "END\n")
                         .arg(log, guard)),
        ownCheck,
        ownerOnly.arg(logRow),
        ownerOnly.arg(notify),
        // A log of an earlier version logged each row by a row trigger.
        QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(trigger("_log"), on),
        // One statement trigger per kind of change: only those may see the
        // rows the statement changed, all at once.
        QStringLiteral("CREATE OR REPLACE TRIGGER %1 AFTER INSERT ON %2 REFERENCING NEW TABLE AS added "
                       "FOR EACH STATEMENT EXECUTE FUNCTION %3()")
            .arg(trigger("_insert"), on, logRow),
        QStringLiteral("CREATE OR REPLACE TRIGGER %1 AFTER UPDATE ON %2 REFERENCING OLD TABLE AS removed NEW TABLE AS added "
                       "FOR EACH STATEMENT EXECUTE FUNCTION %3()")
            .arg(trigger("_update"), on, logRow),
        QStringLiteral("CREATE OR REPLACE TRIGGER %1 AFTER DELETE ON %2 REFERENCING OLD TABLE AS removed "
                       "FOR EACH STATEMENT EXECUTE FUNCTION %3()")
            .arg(trigger("_delete"), on, logRow),
        QStringLiteral("CREATE OR REPLACE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %2 "
                       "FOR EACH STATEMENT EXECUTE FUNCTION %3()")
            .arg(trigger("_notify"), on, notify),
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
        // Nobody but the functions writes the log, whatever rights the
        // installer hands out by default on what it creates: a writer could
        // forge or remove entries, or set the numbering back so that every
        // later write of the table fails on a number taken. Nor does anyone
        // read it who may not read the table.
        QStringLiteral("DO $body$\n"
                       "DECLARE\n"
                       "    taken record;\n"
                       "BEGIN\n"
                       "    FOR taken IN SELECT DISTINCT CASE WHEN a.grantee OPERATOR(pg_catalog.=) 0 THEN 'PUBLIC' "
                       "ELSE pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(a.grantee)) END AS grantee, a.privilege_type, "
                       "CASE WHEN c.relkind OPERATOR(pg_catalog.=) 'S' THEN 'SEQUENCE' ELSE 'TABLE' END AS kind, "
                       "CAST(CAST(c.oid AS pg_catalog.regclass) AS pg_catalog.text) AS relation\n"
                       "            FROM pg_catalog.pg_class AS c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) AS a\n"
                       "            WHERE c.oid OPERATOR(pg_catalog.=) ANY (ARRAY[CAST(%1 AS pg_catalog.regclass), "
                       "CAST(pg_catalog.pg_get_serial_sequence(%1, 'seq') AS pg_catalog.regclass)])\n"
                       "              AND a.grantee OPERATOR(pg_catalog.<>) c.relowner\n"
                       "              AND (a.privilege_type OPERATOR(pg_catalog.<>) 'SELECT' OR NOT CASE WHEN a.grantee OPERATOR(pg_catalog.=) 0 "
                       "THEN EXISTS (SELECT 1 FROM pg_catalog.pg_class AS t CROSS JOIN LATERAL pg_catalog.aclexplode(t.relacl) AS r "
                       "WHERE t.oid OPERATOR(pg_catalog.=) CAST(%2 AS pg_catalog.regclass) AND r.grantee OPERATOR(pg_catalog.=) 0 "
                       "AND r.privilege_type OPERATOR(pg_catalog.=) 'SELECT') "
                       "ELSE pg_catalog.has_any_column_privilege(a.grantee, CAST(%2 AS pg_catalog.regclass), 'SELECT') END) LOOP\n"
                       "        EXECUTE pg_catalog.format('REVOKE %s ON %s %s FROM %s CASCADE', taken.privilege_type, taken.kind, "
                       "taken.relation, taken.grantee);\n"
                       "    END LOOP;\n"
                       "END\n"
                       "$body$")
            .arg(QuoteLiteral(log), QuoteLiteral(on)),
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
