-- The change log of the customer table, for a PostgreSQL database whose
-- table was made without one (PostgreSQL 14 or later). An administrator, as
-- the table's owner, runs it once with psql, naming the schema of the table
-- (default public):
--     psql -v schema=public -f sql/postgres-change-log.sql "host=... dbname=..."
-- (customer-tree --install-change-log does the same for the alias DBDEMOS.)
-- Each committed insert, change or delete of a customer adds a line with
-- the customer's key and the writer's transaction, and for the customer's
-- history the time (the server's clock), the writer's session role
-- (session_user: the functions run as their owner) and the customer's
-- columns before and after (jsonb); and each commit wakes the
-- windows that show the table (NOTIFY); they read the lines of the commits
-- they have not seen yet, whatever order the lines' numbers are in. The
-- triggers run once per statement (a statement that changes more customers
-- than the log keeps adds one line that says the whole table may have
-- changed); they keep the newest 100000 lines, dropping older ones and those
-- older than 90 days (-v keep_days=N keeps them N days; run again without
-- it over a log installed before, it keeps the days that log has) every 1000
-- lines, and note what they dropped (a line of kind 'P', with the
-- transactions whose lines went) so that a window that had not read it reads
-- the whole table again. The functions run as
-- their owner, so writers need no rights on the log; nobody but their owner
-- may run them (a trigger needs no such right), and they refuse to run for
-- any table but customer (its oid is fixed into them when this runs),
-- taking the key as the built-in integer type, so that no cast a writer
-- wrote can run with the owner's rights. They name the log with its schema
-- and look nothing else up but the server's own catalogue (search_path
-- pg_catalog, pg_temp), so no table, function or operator a writer makes (a
-- temporary one included) can run in their place with the owner's rights.
-- The roles that may read the table now may read its log (GRANT SELECT ON
-- customer_changes to a role given the table later, or run this again);
-- nobody but the functions may write it, nor anyone read it who may not
-- read the table, whatever rights are handed out by default. It refuses to run over a log table or functions of these names
-- that another role made: they could run that role's code with the rights
-- of whoever runs this.
-- It makes the log as the table's owner (SET LOCAL ROLE, when a superuser
-- runs it), so that the functions have that role's rights and no more: the
-- owner may change the table at will (the key's type to one of its own,
-- with a cast of its own), and would otherwise run code with the rights of
-- whoever ran this.
-- Safe to run twice; over a log of an earlier version it replaces the
-- functions and triggers and keeps the log's lines.
\set ON_ERROR_STOP on
\if :{?schema}
\else
\set schema public
\endif
-- The schema as a quoted name, for the statements made with format() below
-- (psql puts no variables into quoted text).
\set quoted_schema :"schema"
BEGIN;
SET LOCAL search_path = pg_catalog, pg_temp;
SELECT pg_catalog.format($statement$DO $role$
DECLARE
    owner pg_catalog.name;
BEGIN
    SELECT pg_catalog.pg_get_userbyid(c.relowner) INTO owner FROM pg_catalog.pg_class AS c
    WHERE c.oid OPERATOR(pg_catalog.=) CAST(%1$s AS pg_catalog.oid);
    IF owner OPERATOR(pg_catalog.=) current_user THEN
        RETURN;
    END IF;
    IF NOT pg_catalog.pg_has_role(owner, 'MEMBER') THEN
        RAISE EXCEPTION 'the change log is not installed: its table belongs to %%, and only that role (or one that may act as it, as a superuser) installs it', owner;
    END IF;
    EXECUTE pg_catalog.format('SET LOCAL ROLE %%I', owner);
END
$role$$statement$, CAST(CAST(:'quoted_schema' || '."customer"' AS pg_catalog.regclass) AS pg_catalog.oid)) \gexec
CREATE TABLE IF NOT EXISTS :"schema"."customer_changes" (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "key" integer, kind char(1) NOT NULL);
-- Made once, run before the log is altered and again once its functions
-- exist: nothing another role made is taken over.
SELECT pg_catalog.format($statement$DO $check$
DECLARE
    taken text;
BEGIN
    SELECT pg_catalog.format('%%s belongs to %%s', o.what, pg_catalog.pg_get_userbyid(o.owner)) INTO taken
    FROM (SELECT CAST(CAST(c.oid AS pg_catalog.regclass) AS pg_catalog.text) AS what, c.relowner AS owner
            FROM pg_catalog.pg_class AS c
            WHERE c.relnamespace OPERATOR(pg_catalog.=) CAST(%1$L AS pg_catalog.regnamespace)
              AND c.relname OPERATOR(pg_catalog.=) ANY (ARRAY[CAST('customer_changes' AS pg_catalog.name), CAST('customer_changes_xid' AS pg_catalog.name)])
          UNION ALL
          SELECT CAST(CAST(p.oid AS pg_catalog.regprocedure) AS pg_catalog.text), p.proowner
            FROM pg_catalog.pg_proc AS p
            WHERE p.pronamespace OPERATOR(pg_catalog.=) CAST(%1$L AS pg_catalog.regnamespace)
              AND p.pronargs OPERATOR(pg_catalog.=) 0
              AND p.proname OPERATOR(pg_catalog.=) ANY (ARRAY[CAST('customer_changes_log' AS pg_catalog.name), CAST('customer_changes_notify' AS pg_catalog.name)])) AS o
    WHERE pg_catalog.pg_get_userbyid(o.owner) OPERATOR(pg_catalog.<>) current_user
    LIMIT 1;
    IF taken IS NOT NULL THEN
        RAISE EXCEPTION 'the change log is not installed: %% and not to %%, who installs it; what another role made could run its code with the installer''s rights. Its owner or an administrator has to drop it first', taken, current_user;
    END IF;
END
$check$$statement$, :'quoted_schema') AS owner_check \gset
SELECT :'owner_check' \gexec
ALTER TABLE :"schema"."customer_changes" ADD COLUMN IF NOT EXISTS xid pg_catalog.xid8 NOT NULL DEFAULT '0', ADD COLUMN IF NOT EXISTS below pg_catalog.xid8, ADD COLUMN IF NOT EXISTS pruned pg_catalog.xid8[], ALTER COLUMN xid SET DEFAULT pg_catalog.pg_current_xact_id(), DROP CONSTRAINT IF EXISTS "customer_changes_kind_check", DROP CONSTRAINT IF EXISTS "customer_changes_check", ADD CONSTRAINT "customer_changes_kind_check" CHECK (kind IN ('I', 'U', 'D', 'P')), ADD CONSTRAINT "customer_changes_check" CHECK ("key" IS NOT NULL OR kind IN ('D', 'P'));
CREATE INDEX IF NOT EXISTS "customer_changes_xid" ON :"schema"."customer_changes" (xid);
ALTER TABLE :"schema"."customer_changes" ADD COLUMN IF NOT EXISTS changed_at timestamptz, ADD COLUMN IF NOT EXISTS changed_by text, ADD COLUMN IF NOT EXISTS old_values jsonb, ADD COLUMN IF NOT EXISTS new_values jsonb;
CREATE INDEX IF NOT EXISTS "customer_changes_key" ON :"schema"."customer_changes" ("key", seq);
-- The days the log keeps its lines: -v keep_days, else those of the log
-- installed before (written into its function), else 90.
\if :{?keep_days}
\else
SELECT coalesce((SELECT pg_catalog.substring(p.prosrc, 'make_interval\(days => (\d{1,5})\)') FROM pg_catalog.pg_proc AS p WHERE p.oid OPERATOR(pg_catalog.=) pg_catalog.to_regprocedure(pg_catalog.format('%I.%I()', :'schema', 'customer_changes_log'))), '90') AS keep_days \gset
\endif
SELECT pg_catalog.format($statement$DO $days$ BEGIN IF %1$s OPERATOR(pg_catalog.<) 1 THEN RAISE EXCEPTION 'keep_days is a whole number of days, 1 or more'; END IF; END $days$$statement$, CAST(:'keep_days' AS pg_catalog.int4)) \gexec
SELECT pg_catalog.format($statement$CREATE OR REPLACE FUNCTION %1$s."customer_changes_log"() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
    changed bigint;
    first_entry bigint;
    last_entry bigint;
    low bigint;
    high bigint;
    stamp timestamptz := pg_catalog.statement_timestamp();
    writer text := CAST(SESSION_USER AS pg_catalog.text);
BEGIN
    IF TG_RELID OPERATOR(pg_catalog.<>) CAST(%2$s AS pg_catalog.oid) THEN
        RAISE EXCEPTION 'this function logs the changes of another table';
    END IF;
    IF TG_OP = 'DELETE' THEN
        SELECT pg_catalog.count(*) INTO changed FROM removed;
    ELSE
        SELECT pg_catalog.count(*) INTO changed FROM added;
    END IF;
    IF changed OPERATOR(pg_catalog.=) 0 THEN
        RETURN NULL;
    ELSIF changed OPERATOR(pg_catalog.>) 100000 THEN
        INSERT INTO %1$s."customer_changes" (kind, changed_at, changed_by) VALUES ('D', stamp, writer) RETURNING seq, seq INTO first_entry, last_entry;
    ELSIF TG_OP = 'INSERT' THEN
        WITH entry AS (INSERT INTO %1$s."customer_changes" ("key", kind, changed_at, changed_by, new_values)
                       SELECT CAST(a."custno" AS pg_catalog.int4), 'I', stamp, writer, pg_catalog.to_jsonb(a) FROM added AS a RETURNING seq)
        SELECT pg_catalog.min(seq), pg_catalog.max(seq) INTO first_entry, last_entry FROM entry;
    ELSIF TG_OP = 'DELETE' THEN
        WITH entry AS (INSERT INTO %1$s."customer_changes" ("key", kind, changed_at, changed_by, old_values)
                       SELECT CAST(r."custno" AS pg_catalog.int4), 'D', stamp, writer, pg_catalog.to_jsonb(r) FROM removed AS r RETURNING seq)
        SELECT pg_catalog.min(seq), pg_catalog.max(seq) INTO first_entry, last_entry FROM entry;
    ELSE
        -- A key there before and after is a changed record; one there only
        -- before is gone, one only after came.
        WITH entry AS (
            INSERT INTO %1$s."customer_changes" ("key", kind, changed_at, changed_by, old_values, new_values)
            SELECT coalesce(n.k, o.k), CASE WHEN o.k IS NULL THEN 'I' WHEN n.k IS NULL THEN 'D' ELSE 'U' END, stamp, writer, o.v, n.v
            FROM (SELECT CAST(r."custno" AS pg_catalog.int4) AS k, pg_catalog.to_jsonb(r) AS v FROM removed AS r) AS o
            FULL JOIN (SELECT CAST(a."custno" AS pg_catalog.int4) AS k, pg_catalog.to_jsonb(a) AS v FROM added AS a) AS n ON n.k OPERATOR(pg_catalog.=) o.k
            RETURNING seq)
        SELECT pg_catalog.min(seq), pg_catalog.max(seq) INTO first_entry, last_entry FROM entry;
    END IF;
    IF (last_entry OPERATOR(pg_catalog./) 1000) OPERATOR(pg_catalog.=) ((first_entry OPERATOR(pg_catalog.-) 1) OPERATOR(pg_catalog./) 1000) THEN
        RETURN NULL;
    END IF;
    low := (first_entry OPERATOR(pg_catalog.-) 1) OPERATOR(pg_catalog./) 1000 OPERATOR(pg_catalog.*) 1000 OPERATOR(pg_catalog.-) 100000;
    high := last_entry OPERATOR(pg_catalog./) 1000 OPERATOR(pg_catalog.*) 1000 OPERATOR(pg_catalog.-) 100000;
    IF high OPERATOR(pg_catalog.<=) 0 THEN
        low := 0;
        high := 0;
    END IF;
    WITH counted AS (
        DELETE FROM %1$s."customer_changes" WHERE seq IN (
            SELECT l.seq FROM %1$s."customer_changes" AS l
            WHERE (l.seq OPERATOR(pg_catalog.>) low AND l.seq OPERATOR(pg_catalog.<=) high)
               OR (l.seq OPERATOR(pg_catalog.>=) OPERATOR(pg_catalog.-) high
                   AND l.seq OPERATOR(pg_catalog.<) OPERATOR(pg_catalog.-) low)
            FOR UPDATE SKIP LOCKED)
        RETURNING xid),
    aged AS (
        DELETE FROM %1$s."customer_changes" WHERE seq IN (
            SELECT o.seq FROM (SELECT l.seq, l.changed_at FROM %1$s."customer_changes" AS l WHERE l.seq OPERATOR(pg_catalog.>) high
                               ORDER BY l.seq LIMIT 1000 OPERATOR(pg_catalog.*) 2 FOR UPDATE SKIP LOCKED) AS o
            WHERE o.changed_at OPERATOR(pg_catalog.<) (stamp OPERATOR(pg_catalog.-) pg_catalog.make_interval(days => %3$s)))
        RETURNING xid)
    INSERT INTO %1$s."customer_changes" (seq, kind, below, pruned) OVERRIDING SYSTEM VALUE
    SELECT OPERATOR(pg_catalog.-) last_entry, 'P', pg_catalog.max(g.xid), pg_catalog.array_agg(DISTINCT g.xid)
    FROM (SELECT c.xid FROM counted AS c UNION ALL SELECT a.xid FROM aged AS a) AS g
    HAVING pg_catalog.count(*) OPERATOR(pg_catalog.>) 0;
    RETURN NULL;
END
$body$$statement$, :'quoted_schema', CAST(CAST(:'quoted_schema' || '."customer"' AS pg_catalog.regclass) AS pg_catalog.oid), CAST(:'keep_days' AS pg_catalog.int4)) \gexec
SELECT pg_catalog.format($statement$CREATE OR REPLACE FUNCTION %1$s."customer_changes_notify"() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
BEGIN
    IF TG_RELID OPERATOR(pg_catalog.<>) CAST(%2$s AS pg_catalog.oid) THEN
        RAISE EXCEPTION 'this function logs the changes of another table';
    END IF;
    IF TG_OP = 'TRUNCATE' THEN
        INSERT INTO %1$s."customer_changes" (kind, changed_at, changed_by) VALUES ('D', pg_catalog.statement_timestamp(), CAST(SESSION_USER AS pg_catalog.text));
    END IF;
    PERFORM pg_catalog.pg_notify('table_changes_' || pg_catalog.md5(pg_catalog.format('%%I.%%I', TG_TABLE_SCHEMA, TG_TABLE_NAME)), '');
    RETURN NULL;
END
$body$$statement$, :'quoted_schema', CAST(CAST(:'quoted_schema' || '."customer"' AS pg_catalog.regclass) AS pg_catalog.oid)) \gexec
SELECT :'owner_check' \gexec
REVOKE EXECUTE ON FUNCTION :"schema"."customer_changes_log"(), :"schema"."customer_changes_notify"() FROM PUBLIC;
DROP TRIGGER IF EXISTS "customer_changes_log" ON :"schema"."customer";
CREATE OR REPLACE TRIGGER "customer_changes_insert" AFTER INSERT ON :"schema"."customer" REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION :"schema"."customer_changes_log"();
CREATE OR REPLACE TRIGGER "customer_changes_update" AFTER UPDATE ON :"schema"."customer" REFERENCING OLD TABLE AS removed NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION :"schema"."customer_changes_log"();
CREATE OR REPLACE TRIGGER "customer_changes_delete" AFTER DELETE ON :"schema"."customer" REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION :"schema"."customer_changes_log"();
CREATE OR REPLACE TRIGGER "customer_changes_notify" AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON :"schema"."customer" FOR EACH STATEMENT EXECUTE FUNCTION :"schema"."customer_changes_notify"();
SELECT pg_catalog.format($statement$DO $body$
DECLARE
    reader text;
BEGIN
    FOR reader IN SELECT DISTINCT CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(a.grantee)) END
            FROM pg_catalog.pg_class AS c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) AS a
            WHERE c.oid = CAST(%1$L AS pg_catalog.regclass) AND a.privilege_type = 'SELECT' LOOP
        EXECUTE pg_catalog.format('GRANT SELECT ON %%s TO %%s', %2$L, reader);
    END LOOP;
END
$body$$statement$, :'quoted_schema' || '."customer"', :'quoted_schema' || '."customer_changes"') \gexec
SELECT pg_catalog.format($statement$DO $body$
DECLARE
    taken record;
BEGIN
    FOR taken IN SELECT DISTINCT CASE WHEN a.grantee OPERATOR(pg_catalog.=) 0 THEN 'PUBLIC' ELSE pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(a.grantee)) END AS grantee, a.privilege_type, CASE WHEN c.relkind OPERATOR(pg_catalog.=) 'S' THEN 'SEQUENCE' ELSE 'TABLE' END AS kind, CAST(CAST(c.oid AS pg_catalog.regclass) AS pg_catalog.text) AS relation
            FROM pg_catalog.pg_class AS c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) AS a
            WHERE c.oid OPERATOR(pg_catalog.=) ANY (ARRAY[CAST(%1$L AS pg_catalog.regclass), CAST(pg_catalog.pg_get_serial_sequence(%1$L, 'seq') AS pg_catalog.regclass)])
              AND a.grantee OPERATOR(pg_catalog.<>) c.relowner
              AND (a.privilege_type OPERATOR(pg_catalog.<>) 'SELECT' OR NOT CASE WHEN a.grantee OPERATOR(pg_catalog.=) 0 THEN EXISTS (SELECT 1 FROM pg_catalog.pg_class AS t CROSS JOIN LATERAL pg_catalog.aclexplode(t.relacl) AS r WHERE t.oid OPERATOR(pg_catalog.=) CAST(%2$L AS pg_catalog.regclass) AND r.grantee OPERATOR(pg_catalog.=) 0 AND r.privilege_type OPERATOR(pg_catalog.=) 'SELECT') ELSE pg_catalog.has_any_column_privilege(a.grantee, CAST(%2$L AS pg_catalog.regclass), 'SELECT') END) LOOP
        EXECUTE pg_catalog.format('REVOKE %%s ON %%s %%s FROM %%s CASCADE', taken.privilege_type, taken.kind, taken.relation, taken.grantee);
    END LOOP;
END
$body$$statement$, :'quoted_schema' || '."customer_changes"', :'quoted_schema' || '."customer"') \gexec
COMMIT;
