-- The find index of the CUSTOMER table, for an SQLite database: the find of
-- a tree too large to hold runs in the database through it. An
-- administrator runs it once, for example:
--     sqlite3 customers.sqlite < sql/sqlite-find-index.sql
-- (customer-tree --install-find-index does the same for the alias DBDEMOS,
-- and folds every customer into the index at once; prefer it on a large
-- table.)
-- The index, CUSTOMER_FIND, is an FTS5 table with the trigram tokenizer that
-- holds each customer's country, city and company folded as the program's
-- find folds them (case and accents). SQLite has no function that folds
-- accents, and a trigger may call none that only customer-tree defines
-- (another program's writes would fail), nor write a full-text table where
-- the connection does not trust the file's schema (as customer-tree's own
-- does not). So the triggers only note each customer written, by whatever
-- program, in CUSTOMER_FIND_PENDING; customer-tree folds the customers noted
-- into the index whenever it may write, and until then finds them by reading
-- them from the table. This file notes every customer: customer-tree folds
-- them into the index when it next runs --install-find-index, or bit by bit
-- as its window finds. CUSTOMER_FIND_SHORT holds how many entries of the
-- index hold each text of one or two characters (no trigram finds those),
-- kept by customer-tree as it folds; made here beside an index that holds
-- nothing yet, it starts counting (its row ''), beside one that holds
-- entries it waits for customer-tree's --install-find-index to count them.
-- It refuses to run (a CHECK fails) over a table, view or trigger of these
-- names that is not exactly what it makes: another program's object there
-- could take the index's place. Safe to run twice.
.bail on
BEGIN IMMEDIATE;
CREATE TEMP TABLE IF NOT EXISTS "find_index_check" ("in the way" INTEGER, CONSTRAINT "the find index is not installed: CUSTOMER_FIND, CUSTOMER_FIND_PENDING, CUSTOMER_FIND_SHORT or a trigger on them is not what this program makes; another program's object there could take its place. Drop it first" CHECK ("in the way" = 0));
INSERT INTO temp."find_index_check" SELECT count(*) FROM main.sqlite_master AS m WHERE (lower(m.name) IN ('customer_find_pending', 'customer_find', 'customer_find_short', 'customer_find_insert', 'customer_find_update', 'customer_find_delete') AND NOT ((m.type = 'table' AND m.name = 'CUSTOMER_FIND_PENDING' AND m.sql = 'CREATE TABLE "CUSTOMER_FIND_PENDING" ("row" INTEGER PRIMARY KEY)') OR (m.type = 'table' AND m.name = 'CUSTOMER_FIND' AND m.sql = 'CREATE VIRTUAL TABLE "CUSTOMER_FIND" USING fts5("Country", "City", "Company", tokenize = ''trigram case_sensitive 1'')') OR (m.type = 'table' AND m.name = 'CUSTOMER_FIND_SHORT' AND m.sql = 'CREATE TABLE "CUSTOMER_FIND_SHORT" ("text" TEXT PRIMARY KEY, "count" INTEGER NOT NULL) WITHOUT ROWID') OR (m.type = 'trigger' AND m.name = 'CUSTOMER_FIND_insert' AND m.sql = 'CREATE TRIGGER "CUSTOMER_FIND_insert" AFTER INSERT ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT NEW.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = NEW.rowid); END') OR (m.type = 'trigger' AND m.name = 'CUSTOMER_FIND_update' AND m.sql = 'CREATE TRIGGER "CUSTOMER_FIND_update" AFTER UPDATE ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT OLD.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = OLD.rowid); INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT NEW.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = NEW.rowid); END') OR (m.type = 'trigger' AND m.name = 'CUSTOMER_FIND_delete' AND m.sql = 'CREATE TRIGGER "CUSTOMER_FIND_delete" AFTER DELETE ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT OLD.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = OLD.rowid); END'))) OR (m.type = 'trigger' AND lower(m.tbl_name) IN ('customer_find', 'customer_find_pending', 'customer_find_short', 'customer_find_data', 'customer_find_idx', 'customer_find_content', 'customer_find_docsize', 'customer_find_config') AND lower(m.name) NOT IN ('customer_find_insert', 'customer_find_update', 'customer_find_delete'));
DROP TABLE temp."find_index_check";
CREATE TABLE IF NOT EXISTS "CUSTOMER_FIND_PENDING" ("row" INTEGER PRIMARY KEY);
CREATE VIRTUAL TABLE IF NOT EXISTS "CUSTOMER_FIND" USING fts5("Country", "City", "Company", tokenize = 'trigram case_sensitive 1');
CREATE TABLE IF NOT EXISTS "CUSTOMER_FIND_SHORT" ("text" TEXT PRIMARY KEY, "count" INTEGER NOT NULL) WITHOUT ROWID;
DROP TRIGGER IF EXISTS "CUSTOMER_FIND_insert";
CREATE TRIGGER "CUSTOMER_FIND_insert" AFTER INSERT ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT NEW.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = NEW.rowid); END;
DROP TRIGGER IF EXISTS "CUSTOMER_FIND_update";
CREATE TRIGGER "CUSTOMER_FIND_update" AFTER UPDATE ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT OLD.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = OLD.rowid); INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT NEW.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = NEW.rowid); END;
DROP TRIGGER IF EXISTS "CUSTOMER_FIND_delete";
CREATE TRIGGER "CUSTOMER_FIND_delete" AFTER DELETE ON "CUSTOMER" BEGIN INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT OLD.rowid WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_PENDING" WHERE "row" = OLD.rowid); END;
INSERT OR IGNORE INTO "CUSTOMER_FIND_SHORT" ("text", "count") SELECT '', 0 WHERE NOT EXISTS (SELECT 1 FROM "CUSTOMER_FIND_content");
INSERT INTO "CUSTOMER_FIND_PENDING" ("row") SELECT c.rowid FROM "CUSTOMER" AS c WHERE c.rowid NOT IN (SELECT f.rowid FROM "CUSTOMER_FIND" AS f) AND c.rowid NOT IN (SELECT p."row" FROM "CUSTOMER_FIND_PENDING" AS p);
COMMIT;
