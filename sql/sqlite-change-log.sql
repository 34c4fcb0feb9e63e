-- The change log of the CUSTOMER table, for an SQLite database that was made
-- without one. An administrator runs it once, for example:
--     sqlite3 customers.sqlite < sql/sqlite-change-log.sql
-- (customer-tree --install-change-log does the same for the alias DBDEMOS,
-- for whatever columns its table has; this file names the demo table's.)
-- Each committed insert, change or delete of a customer adds a line with
-- the customer's key; the windows that show the table read it from the last
-- line they saw. Beside it, under the same number, each line's history: the
-- time on the writer's clock (UTC), the kind, and the customer's columns
-- before and after ("Name"=value pairs, each value as quote() writes
-- it); who wrote it is filled in by customer-tree for
-- its own writes (the account it runs as) and left empty by other programs.
-- The triggers keep the newest 100000 lines and drop lines older than 90
-- days (change '-90 days' below to keep them longer or shorter). Run again
-- over a log installed before, it keeps the days that log was given: to
-- change them, drop its trigger "CUSTOMER_CHANGES_age" first (or run
-- customer-tree --install-change-log --keep-days N).
-- Safe to run twice; over a log of an earlier version it replaces the
-- triggers and keeps the log's lines.
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS "CUSTOMER_CHANGES" (seq INTEGER PRIMARY KEY AUTOINCREMENT, "key" NOT NULL, kind TEXT NOT NULL CHECK (kind IN ('I', 'U', 'D')));
CREATE TABLE IF NOT EXISTS "CUSTOMER_CHANGES_VALUES" (seq INTEGER PRIMARY KEY, "key" NOT NULL, kind TEXT NOT NULL, changed_at TEXT NOT NULL, changed_by TEXT, old_values TEXT, new_values TEXT);
CREATE INDEX IF NOT EXISTS "CUSTOMER_CHANGES_VALUES_key" ON "CUSTOMER_CHANGES_VALUES" ("key", seq);
DROP TRIGGER IF EXISTS "CUSTOMER_CHANGES_insert";
DROP TRIGGER IF EXISTS "CUSTOMER_CHANGES_update";
DROP TRIGGER IF EXISTS "CUSTOMER_CHANGES_rekey";
DROP TRIGGER IF EXISTS "CUSTOMER_CHANGES_delete";
CREATE TRIGGER IF NOT EXISTS "CUSTOMER_CHANGES_age" AFTER INSERT ON "CUSTOMER_CHANGES_VALUES" WHEN NEW.seq % 1000 = 0 BEGIN DELETE FROM "CUSTOMER_CHANGES" WHERE seq IN (SELECT o.seq FROM (SELECT seq, changed_at FROM "CUSTOMER_CHANGES_VALUES" ORDER BY seq LIMIT 2000) AS o WHERE o.changed_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-90 days')); DELETE FROM "CUSTOMER_CHANGES_VALUES" WHERE seq IN (SELECT o.seq FROM (SELECT seq, changed_at FROM "CUSTOMER_CHANGES_VALUES" ORDER BY seq LIMIT 2000) AS o WHERE o.changed_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-90 days')); END;
CREATE TRIGGER "CUSTOMER_CHANGES_insert" AFTER INSERT ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (NEW."CustNo", 'I'); INSERT INTO "CUSTOMER_CHANGES_VALUES" (seq, "key", kind, changed_at, old_values, new_values) VALUES (last_insert_rowid(), NEW."CustNo", 'I', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL, '"CustNo"=' || quote(NEW."CustNo") || ',"Company"=' || quote(NEW."Company") || ',"Street"=' || quote(NEW."Street") || ',"City"=' || quote(NEW."City") || ',"PostalCode"=' || quote(NEW."PostalCode") || ',"Country"=' || quote(NEW."Country") || ',"Phone"=' || quote(NEW."Phone")); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; DELETE FROM "CUSTOMER_CHANGES_VALUES" WHERE seq <= last_insert_rowid() - 100000; END;
CREATE TRIGGER "CUSTOMER_CHANGES_update" AFTER UPDATE ON "CUSTOMER" WHEN OLD."CustNo" IS NEW."CustNo" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (NEW."CustNo", 'U'); INSERT INTO "CUSTOMER_CHANGES_VALUES" (seq, "key", kind, changed_at, old_values, new_values) VALUES (last_insert_rowid(), NEW."CustNo", 'U', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), '"CustNo"=' || quote(OLD."CustNo") || ',"Company"=' || quote(OLD."Company") || ',"Street"=' || quote(OLD."Street") || ',"City"=' || quote(OLD."City") || ',"PostalCode"=' || quote(OLD."PostalCode") || ',"Country"=' || quote(OLD."Country") || ',"Phone"=' || quote(OLD."Phone"), '"CustNo"=' || quote(NEW."CustNo") || ',"Company"=' || quote(NEW."Company") || ',"Street"=' || quote(NEW."Street") || ',"City"=' || quote(NEW."City") || ',"PostalCode"=' || quote(NEW."PostalCode") || ',"Country"=' || quote(NEW."Country") || ',"Phone"=' || quote(NEW."Phone")); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; DELETE FROM "CUSTOMER_CHANGES_VALUES" WHERE seq <= last_insert_rowid() - 100000; END;
CREATE TRIGGER "CUSTOMER_CHANGES_rekey" AFTER UPDATE ON "CUSTOMER" WHEN OLD."CustNo" IS NOT NEW."CustNo" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (OLD."CustNo", 'D'); INSERT INTO "CUSTOMER_CHANGES_VALUES" (seq, "key", kind, changed_at, old_values, new_values) VALUES (last_insert_rowid(), OLD."CustNo", 'D', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), '"CustNo"=' || quote(OLD."CustNo") || ',"Company"=' || quote(OLD."Company") || ',"Street"=' || quote(OLD."Street") || ',"City"=' || quote(OLD."City") || ',"PostalCode"=' || quote(OLD."PostalCode") || ',"Country"=' || quote(OLD."Country") || ',"Phone"=' || quote(OLD."Phone"), NULL); INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (NEW."CustNo", 'I'); INSERT INTO "CUSTOMER_CHANGES_VALUES" (seq, "key", kind, changed_at, old_values, new_values) VALUES (last_insert_rowid(), NEW."CustNo", 'I', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL, '"CustNo"=' || quote(NEW."CustNo") || ',"Company"=' || quote(NEW."Company") || ',"Street"=' || quote(NEW."Street") || ',"City"=' || quote(NEW."City") || ',"PostalCode"=' || quote(NEW."PostalCode") || ',"Country"=' || quote(NEW."Country") || ',"Phone"=' || quote(NEW."Phone")); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; DELETE FROM "CUSTOMER_CHANGES_VALUES" WHERE seq <= last_insert_rowid() - 100000; END;
CREATE TRIGGER "CUSTOMER_CHANGES_delete" AFTER DELETE ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (OLD."CustNo", 'D'); INSERT INTO "CUSTOMER_CHANGES_VALUES" (seq, "key", kind, changed_at, old_values, new_values) VALUES (last_insert_rowid(), OLD."CustNo", 'D', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), '"CustNo"=' || quote(OLD."CustNo") || ',"Company"=' || quote(OLD."Company") || ',"Street"=' || quote(OLD."Street") || ',"City"=' || quote(OLD."City") || ',"PostalCode"=' || quote(OLD."PostalCode") || ',"Country"=' || quote(OLD."Country") || ',"Phone"=' || quote(OLD."Phone"), NULL); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; DELETE FROM "CUSTOMER_CHANGES_VALUES" WHERE seq <= last_insert_rowid() - 100000; END;
COMMIT;
