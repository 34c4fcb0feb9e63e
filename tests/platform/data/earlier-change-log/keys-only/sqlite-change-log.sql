-- The change log of the CUSTOMER table, for an SQLite database that was made
-- without one. An administrator runs it once, for example:
--     sqlite3 customers.sqlite < sql/sqlite-change-log.sql
-- (customer-tree --install-change-log does the same for the alias DBDEMOS.)
-- Each committed insert, change or delete of a customer adds a line with
-- the customer's key; the windows that show the table read it from the last
-- line they saw. The triggers keep the newest 100000 lines.
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS "CUSTOMER_CHANGES" (seq INTEGER PRIMARY KEY AUTOINCREMENT, "key" NOT NULL, kind TEXT NOT NULL CHECK (kind IN ('I', 'U', 'D')));
CREATE TRIGGER IF NOT EXISTS "CUSTOMER_CHANGES_insert" AFTER INSERT ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (NEW."CustNo", 'I'); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; END;
CREATE TRIGGER IF NOT EXISTS "CUSTOMER_CHANGES_update" AFTER UPDATE ON "CUSTOMER" WHEN OLD."CustNo" IS NEW."CustNo" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (NEW."CustNo", 'U'); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; END;
CREATE TRIGGER IF NOT EXISTS "CUSTOMER_CHANGES_rekey" AFTER UPDATE ON "CUSTOMER" WHEN OLD."CustNo" IS NOT NEW."CustNo" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (OLD."CustNo", 'D'); INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (NEW."CustNo", 'I'); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; END;
CREATE TRIGGER IF NOT EXISTS "CUSTOMER_CHANGES_delete" AFTER DELETE ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_CHANGES" ("key", kind) VALUES (OLD."CustNo", 'D'); DELETE FROM "CUSTOMER_CHANGES" WHERE seq <= last_insert_rowid() - 100000; END;
COMMIT;
