-- The change log of the customer table, for a PostgreSQL database whose
-- table was made without one (PostgreSQL 14 or later). An administrator, as
-- the table's owner, runs it once with psql, naming the schema of the table
-- (default public):
--     psql -v schema=public -f sql/postgres-change-log.sql "host=... dbname=..."
-- (customer-tree --install-change-log does the same for the alias DBDEMOS.)
-- Each committed insert, change or delete of a customer adds a line with
-- the customer's key, and each commit wakes the windows that show the table
-- (NOTIFY); they read the log from the last line they saw. The trigger keeps
-- the newest 100000 lines, dropping older ones every 1000 lines. The
-- functions run as their owner, so writers need no rights on the log; nobody
-- but their owner may run them (a trigger needs no such right), and they
-- refuse to run for any table but customer (its oid is fixed into them when
-- this runs), taking the key as the built-in integer type, so that no cast a
-- writer wrote can run with the owner's rights. They
-- name the log with its schema and look nothing else up but the server's
-- own catalogue (search_path pg_catalog, pg_temp), so no table, function or
-- operator a writer makes (a temporary one included) can run in their place
-- with the owner's rights. The roles that may read the table now may read
-- its log (GRANT SELECT ON customer_changes to a role given the table later,
-- or run this again). Safe to run twice; it replaces functions of an
-- earlier version.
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
CREATE TABLE IF NOT EXISTS :"schema"."customer_changes" (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "key" integer, kind char(1) NOT NULL CHECK (kind IN ('I', 'U', 'D')), CHECK ("key" IS NOT NULL OR kind = 'D'));
SELECT pg_catalog.format($statement$CREATE OR REPLACE FUNCTION %1$s."customer_changes_log"() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
    entry bigint;
BEGIN
    IF TG_RELID OPERATOR(pg_catalog.<>) CAST(%2$s AS pg_catalog.oid) THEN
        RAISE EXCEPTION 'this function logs the changes of another table';
    END IF;
    IF TG_OP = 'INSERT' THEN
        INSERT INTO %1$s."customer_changes" ("key", kind) VALUES (CAST(NEW."custno" AS pg_catalog.int4), 'I') RETURNING seq INTO entry;
    ELSIF TG_OP = 'DELETE' THEN
        INSERT INTO %1$s."customer_changes" ("key", kind) VALUES (CAST(OLD."custno" AS pg_catalog.int4), 'D') RETURNING seq INTO entry;
    ELSIF OLD."custno" IS NOT DISTINCT FROM NEW."custno" THEN
        INSERT INTO %1$s."customer_changes" ("key", kind) VALUES (CAST(NEW."custno" AS pg_catalog.int4), 'U') RETURNING seq INTO entry;
    ELSE
        INSERT INTO %1$s."customer_changes" ("key", kind) VALUES (CAST(OLD."custno" AS pg_catalog.int4), 'D');
        INSERT INTO %1$s."customer_changes" ("key", kind) VALUES (CAST(NEW."custno" AS pg_catalog.int4), 'I') RETURNING seq INTO entry;
    END IF;
    IF entry %% 1000 = 0 THEN
        DELETE FROM %1$s."customer_changes" WHERE seq IN (SELECT seq FROM %1$s."customer_changes" WHERE seq <= entry - 100000 FOR UPDATE SKIP LOCKED);
    END IF;
    RETURN NULL;
END
$body$$statement$, :'quoted_schema', CAST(CAST(:'quoted_schema' || '."customer"' AS pg_catalog.regclass) AS pg_catalog.oid)) \gexec
SELECT pg_catalog.format($statement$CREATE OR REPLACE FUNCTION %1$s."customer_changes_notify"() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
BEGIN
    IF TG_RELID OPERATOR(pg_catalog.<>) CAST(%2$s AS pg_catalog.oid) THEN
        RAISE EXCEPTION 'this function logs the changes of another table';
    END IF;
    IF TG_OP = 'TRUNCATE' THEN
        INSERT INTO %1$s."customer_changes" (kind) VALUES ('D');
    END IF;
    PERFORM pg_catalog.pg_notify('table_changes_' || pg_catalog.md5(pg_catalog.format('%%I.%%I', TG_TABLE_SCHEMA, TG_TABLE_NAME)), '');
    RETURN NULL;
END
$body$$statement$, :'quoted_schema', CAST(CAST(:'quoted_schema' || '."customer"' AS pg_catalog.regclass) AS pg_catalog.oid)) \gexec
REVOKE EXECUTE ON FUNCTION :"schema"."customer_changes_log"(), :"schema"."customer_changes_notify"() FROM PUBLIC;
CREATE OR REPLACE TRIGGER "customer_changes_log" AFTER INSERT OR UPDATE OR DELETE ON :"schema"."customer" FOR EACH ROW EXECUTE FUNCTION :"schema"."customer_changes_log"();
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
COMMIT;
