#include "platform/data/postgres/PostgresFindIndex.h"

#include "platform/application/TextFolding.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/postgres/PostgresDriver.h"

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

// The names follow the table's case, as the change log's do.
QString Suffixed(const QString& table, const char* lower, const char* upper)
{
    return table + QLatin1String(table == table.toLower() ? lower : upper);
}

// translate()'s two texts for the units up to last: each unit that folds to
// another goes to it, each mark to nothing (those last, beyond the end of
// the second text). translate() looks a character up from the start of the
// first text, so the letters and digits met most often come first, as
// themselves.
std::pair<QString, QString> TranslateTexts(char16_t last)
{
    QString from = QStringLiteral("abcdefghijklmnopqrstuvwxyz 0123456789");
    QString to = from;
    QString removed;
    for (const TextFolding::Change& change : TextFolding::Changes()) {
        if (change.unit > last)
            break;
        if (change.folded == 0) {
            removed += QChar(change.unit);
        } else {
            from += QChar(change.unit);
            to += QChar(change.folded);
        }
    }
    return {from + removed, to};
}

} // namespace

PostgresFindIndex::PostgresFindIndex(const QString& schema, const Table& table)
    : m_schema(schema)
    , m_table(table)
{
}

QString PostgresFindIndex::FunctionName(const QString& table)
{
    return Suffixed(table, "_find_fold", "_FIND_FOLD");
}

QString PostgresFindIndex::IndexName(const QString& table)
{
    return Suffixed(table, "_find", "_FIND");
}

// Three ways by what the text holds, each the same folding: ASCII alone
// (most texts) is lowered by the C collation, which lowers A to Z alone;
// Latin letters are looked up among the few hundred units up to U+024F;
// anything else among every unit that folds.
QString PostgresFindIndex::FoldBody()
{
    const auto [latinFrom, latinTo] = TranslateTexts(u'\u024f');
    const auto [allFrom, allTo] = TranslateTexts(u'\uffff');
    return QStringLiteral("RETURN CASE\n"
                          "    WHEN pg_catalog.octet_length($1) OPERATOR(pg_catalog.=) pg_catalog.length($1)\n"
                          "        THEN pg_catalog.lower($1 COLLATE pg_catalog.\"C\")\n"
                          "    WHEN ($1 COLLATE pg_catalog.\"C\") OPERATOR(pg_catalog.!~) E'[^\\\\x01-\\\\u024f]'\n"
                          "        THEN pg_catalog.translate($1, %1, %2)\n"
                          "    ELSE pg_catalog.translate($1, %3, %4)\n"
                          "END")
        .arg(QuoteLiteral(latinFrom), QuoteLiteral(latinTo), QuoteLiteral(allFrom), QuoteLiteral(allTo));
}

QStringList PostgresFindIndex::Install(DatabaseDriver& driver)
{
    auto oid = driver.QueryFew(QStringLiteral("SELECT CAST(CAST(? AS pg_catalog.regclass) AS pg_catalog.int8)"),
                               {QuoteIdentifier(m_schema) + u'.' + QuoteIdentifier(m_table.name)});
    oid->Next();
    const qint64 tableOid = oid->Value(0).toLongLong();
    oid.reset();
    const QString schema = QuoteIdentifier(m_schema) + u'.';
    const QString on = schema + QuoteIdentifier(m_table.name);
    const QString function = schema + QuoteIdentifier(FunctionName(m_table.name));
    const QString indexName = IndexName(m_table.name);
    // What the installer is about to replace or take as installed must be
    // its own: a role that may create in the schema could have made the
    // function beforehand (it keeps its owner when replaced, who could
    // change it again, to run code of its own with the rights of every
    // reader and writer of the table), or a relation of the index's name,
    // which CREATE INDEX IF NOT EXISTS would take for the index.
    const QString ownCheck =
        QStringLiteral("DO $check$\n"
                       "DECLARE\n"
                       "    taken text;\n"
                       "BEGIN\n"
                       "    SELECT pg_catalog.format('%s belongs to %s', o.what, pg_catalog.pg_get_userbyid(o.owner)) INTO taken\n"
                       "    FROM (SELECT CAST(CAST(c.oid AS pg_catalog.regclass) AS pg_catalog.text) AS what, c.relowner AS owner\n"
                       "            FROM pg_catalog.pg_class AS c\n"
                       "            WHERE c.relnamespace OPERATOR(pg_catalog.=) CAST(%1 AS pg_catalog.regnamespace)\n"
                       "              AND c.relname OPERATOR(pg_catalog.=) CAST(%2 AS pg_catalog.name)\n"
                       "          UNION ALL\n"
                       "          SELECT CAST(CAST(p.oid AS pg_catalog.regprocedure) AS pg_catalog.text), p.proowner\n"
                       "            FROM pg_catalog.pg_proc AS p\n"
                       "            WHERE p.pronamespace OPERATOR(pg_catalog.=) CAST(%1 AS pg_catalog.regnamespace)\n"
                       "              AND p.proname OPERATOR(pg_catalog.=) CAST(%3 AS pg_catalog.name)) AS o\n"
                       "    WHERE pg_catalog.pg_get_userbyid(o.owner) OPERATOR(pg_catalog.<>) current_user\n"
                       "    LIMIT 1;\n"
                       "    IF taken IS NOT NULL THEN\n"
                       "        RAISE EXCEPTION 'the find index is not installed: % and not to %, who installs it; "
                       "what another role made could run its code with the rights of whoever finds or writes. Its owner or an "
                       "administrator has to drop it first', taken, current_user;\n"
                       "    END IF;\n"
                       "END\n"
                       "$check$")
            .arg(QuoteLiteral(QuoteIdentifier(m_schema)), QuoteLiteral(indexName),
                 QuoteLiteral(FunctionName(m_table.name)));
    // pg_trgm is trusted: a role with CREATE on the database may add it.
    // It goes into the table's schema, and is made before the installer
    // acts as the table's owner, who may lack that right.
    const QString extension =
        QStringLiteral("DO $extension$\n"
                       "BEGIN\n"
                       "    IF NOT EXISTS (SELECT FROM pg_catalog.pg_extension AS e WHERE e.extname OPERATOR(pg_catalog.=) 'pg_trgm') THEN\n"
                       "        IF NOT pg_catalog.has_database_privilege(pg_catalog.current_database(), 'CREATE') THEN\n"
                       "            RAISE EXCEPTION 'the find index is not installed: it needs the extension pg_trgm, which this "
                       "database lacks, and % may not add it. A role with CREATE on the database (its owner, say) adds it: "
                       "CREATE EXTENSION pg_trgm', current_user;\n"
                       "        END IF;\n"
                       "        EXECUTE pg_catalog.format('CREATE EXTENSION pg_trgm SCHEMA %I', %1);\n"
                       "    END IF;\n"
                       "END\n"
                       "$extension$")
            .arg(QuoteLiteral(m_schema));
    const QString encoding =
        QStringLiteral("DO $encoding$\n"
                       "BEGIN\n"
                       "    IF pg_catalog.getdatabaseencoding() OPERATOR(pg_catalog.<>) 'UTF8' THEN\n"
                       "        RAISE EXCEPTION 'the find index is not installed: it folds Unicode texts, and this database "
                       "holds %', pg_catalog.getdatabaseencoding();\n"
                       "    END IF;\n"
                       "END\n"
                       "$encoding$");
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
                       "        RAISE EXCEPTION 'the find index is not installed: its table belongs to %, and only that "
                       "role (or one that may act as it, as a superuser) installs it', owner;\n"
                       "    END IF;\n"
                       "    EXECUTE pg_catalog.format('SET LOCAL ROLE %I', owner);\n"
                       "END\n"
                       "$role$")
            .arg(tableOid);
    // The operator class is pg_trgm's own, wherever that was added: the
    // one the extension's record owns, not one of that name another role
    // made elsewhere.
    QStringList columns;
    for (const QString& column : m_table.pathColumns)
        columns << Folded(QuoteIdentifier(column)) + QStringLiteral(" %1$s");
    QString create = QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 USING gin (%3)")
                         .arg(QuoteIdentifier(indexName), on, columns.join(QStringLiteral(", ")));
    // format() reads its first text for its own % signs: the names' are doubled.
    create.replace(u'%', QStringLiteral("%%")).replace(QStringLiteral("%%1$s"), QStringLiteral("%1$s"));
    const QString index =
        QStringLiteral("DO $index$\n"
                       "DECLARE\n"
                       "    operators text;\n"
                       "BEGIN\n"
                       "    SELECT pg_catalog.format('%I.%I', n.nspname, o.opcname) INTO operators\n"
                       "    FROM pg_catalog.pg_opclass AS o\n"
                       "    JOIN pg_catalog.pg_namespace AS n ON n.oid OPERATOR(pg_catalog.=) o.opcnamespace\n"
                       "    JOIN pg_catalog.pg_depend AS d ON d.classid OPERATOR(pg_catalog.=) CAST('pg_catalog.pg_opclass' AS pg_catalog.regclass)\n"
                       "        AND d.objid OPERATOR(pg_catalog.=) o.oid AND d.deptype OPERATOR(pg_catalog.=) 'e'\n"
                       "    JOIN pg_catalog.pg_extension AS e ON e.oid OPERATOR(pg_catalog.=) d.refobjid\n"
                       "    WHERE e.extname OPERATOR(pg_catalog.=) 'pg_trgm' AND o.opcname OPERATOR(pg_catalog.=) 'gin_trgm_ops';\n"
                       "    EXECUTE pg_catalog.format(%1, operators);\n"
                       "END\n"
                       "$index$")
            .arg(QuoteLiteral(create));
    // An index of that name that is not over these columns is not taken
    // for this one. The definition is asked of this table's index alone
    // (CASE): another table's, dropped meanwhile, would fail the lookup.
    const QString indexCheck =
        QStringLiteral("DO $check$\n"
                       "BEGIN\n"
                       "    IF NOT EXISTS (SELECT FROM pg_catalog.pg_index AS i JOIN pg_catalog.pg_class AS c ON c.oid OPERATOR(pg_catalog.=) i.indexrelid\n"
                       "                   WHERE i.indrelid OPERATOR(pg_catalog.=) CAST(%1 AS pg_catalog.oid)\n"
                       "                     AND c.relname OPERATOR(pg_catalog.=) CAST(%2 AS pg_catalog.name)\n"
                       "                     AND CASE WHEN i.indrelid OPERATOR(pg_catalog.=) CAST(%1 AS pg_catalog.oid)\n"
                       "                              THEN pg_catalog.pg_get_indexdef(c.oid) OPERATOR(pg_catalog.~~) %3 END) THEN\n"
                       "        RAISE EXCEPTION 'the find index is not installed: % is in the way, and is not the index this "
                       "program installs', %2;\n"
                       "    END IF;\n"
                       "END\n"
                       "$check$")
            .arg(tableOid)
            .arg(QuoteLiteral(indexName), QuoteLiteral(QStringLiteral("% USING gin (%") + FunctionName(m_table.name) + u'%'));
    return {
        QStringLiteral("SET LOCAL search_path = pg_catalog, pg_temp"),
        encoding,
        extension,
        asOwner,
        ownCheck,
        // Not STRICT: the server puts the body of a function that is not
        // into the query in its place (a call costs ten times as much).
        QStringLiteral("CREATE OR REPLACE FUNCTION %1(pg_catalog.text) RETURNS pg_catalog.text LANGUAGE sql IMMUTABLE "
                       "CALLED ON NULL INPUT PARALLEL SAFE\n%2")
            .arg(function, FoldBody()),
        ownCheck,
        index,
        indexCheck,
    };
}

bool PostgresFindIndex::IsInstalled(DatabaseDriver& driver)
{
    return Missing(driver).isEmpty();
}

QString PostgresFindIndex::Missing(DatabaseDriver& driver)
{
    auto row = driver.QueryFew(
        QStringLiteral(
            "SELECT CASE\n"
            "    WHEN NOT EXISTS (SELECT FROM pg_catalog.pg_extension AS e WHERE e.extname OPERATOR(pg_catalog.=) 'pg_trgm')\n"
            "        THEN 'the database lacks the extension pg_trgm (customer-tree --install-find-index adds the index)'\n"
            "    WHEN f.oid IS NULL THEN pg_catalog.format('the function %s(text) is missing (customer-tree "
            "--install-find-index adds it)', CAST(? AS pg_catalog.text))\n"
            "    WHEN f.proowner OPERATOR(pg_catalog.<>) t.relowner THEN pg_catalog.format('%s belongs to %s, not to the "
            "table''s owner %s', CAST(CAST(f.oid AS pg_catalog.regprocedure) AS pg_catalog.text), "
            "pg_catalog.pg_get_userbyid(f.proowner), pg_catalog.pg_get_userbyid(t.relowner))\n"
            "    WHEN f.provolatile OPERATOR(pg_catalog.<>) 'i' OR f.prosecdef THEN pg_catalog.format('%s is not the "
            "folding this program installs', CAST(CAST(f.oid AS pg_catalog.regprocedure) AS pg_catalog.text))\n"
            "    WHEN o.oid IS NOT NULL THEN pg_catalog.format('%s belongs to %s and, with its defaults, takes the calls "
            "of %s as well, which the server then refuses as ambiguous', CAST(CAST(o.oid AS pg_catalog.regprocedure) AS "
            "pg_catalog.text), pg_catalog.pg_get_userbyid(o.proowner), CAST(CAST(f.oid AS pg_catalog.regprocedure) AS "
            "pg_catalog.text))\n"
            "    WHEN i.indexrelid IS NULL THEN pg_catalog.format('the index %s is missing (customer-tree "
            "--install-find-index adds it)', CAST(? AS pg_catalog.text))\n"
            "    WHEN NOT i.indisvalid THEN pg_catalog.format('the index %s is not ready', CAST(? AS pg_catalog.text))\n"
            "END\n"
            "FROM pg_catalog.pg_class AS t\n"
            "LEFT JOIN pg_catalog.pg_proc AS f ON f.pronamespace OPERATOR(pg_catalog.=) t.relnamespace\n"
            "    AND f.proname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name)\n"
            "    AND f.proargtypes OPERATOR(pg_catalog.=) CAST('25' AS pg_catalog.oidvector)\n"
            // Another function of the name that a call with one text fits
            // through its defaults (one by type or of any number of texts
            // loses to the exact match).
            "LEFT JOIN LATERAL (SELECT p.oid, p.proowner FROM pg_catalog.pg_proc AS p\n"
            "    WHERE p.pronamespace OPERATOR(pg_catalog.=) t.relnamespace AND p.proname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name)\n"
            "      AND p.pronargdefaults OPERATOR(pg_catalog.>) 0 ORDER BY p.oid LIMIT 1) AS o ON true\n"
            "LEFT JOIN (SELECT x.indexrelid, x.indrelid, x.indisvalid FROM pg_catalog.pg_index AS x\n"
            "           JOIN pg_catalog.pg_class AS c ON c.oid OPERATOR(pg_catalog.=) x.indexrelid\n"
            "           WHERE c.relname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name)) AS i\n"
            "    ON i.indrelid OPERATOR(pg_catalog.=) t.oid\n"
            "WHERE t.oid OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.regclass)"),
        {FunctionName(m_table.name), IndexName(m_table.name), IndexName(m_table.name), FunctionName(m_table.name),
         FunctionName(m_table.name), IndexName(m_table.name), QuoteIdentifier(m_schema) + u'.' + QuoteIdentifier(m_table.name)});
    if (!row->Next())
        return QStringLiteral("the table %1 is missing").arg(m_table.name);
    return row->Value(0).toString();
}

// A text found in one record in fifty touches most of a large table's
// pages: the bitmap of the records the index finds must stay exact (one
// bit per record, not per page), or every record of every page is read
// and folded again.
QStringList PostgresFindIndex::SessionStatements() const
{
    return {QStringLiteral("SELECT pg_catalog.set_config('work_mem', '64MB', false)")};
}

// A short text is looked for in every record: as many workers as the server
// gives (it plans more as the table grows, and none beyond its
// max_parallel_workers) share the reading and folding, 0.7 s where two took
// 1.2 s at 20,000,000. A text the index finds is read through one bitmap,
// which more workers only slow as they share it: the server's own number.
QStringList PostgresFindIndex::StatementsBefore(qsizetype length) const
{
    if (length < kShortestIndexed)
        return {QStringLiteral("SELECT pg_catalog.set_config('max_parallel_workers_per_gather', '8', false)")};
    return {QStringLiteral("SELECT pg_catalog.set_config(s.name, s.reset_val, false) FROM pg_catalog.pg_settings AS s "
                           "WHERE s.name OPERATOR(pg_catalog.=) 'max_parallel_workers_per_gather'")};
}

QString PostgresFindIndex::Folded(const QString& column) const
{
    return QStringLiteral("%1.%2(CAST(%3 AS pg_catalog.text))")
        .arg(QuoteIdentifier(m_schema), QuoteIdentifier(FunctionName(m_table.name)), column);
}

QVariantList PostgresFindIndex::Patterns(const QString& folded) const
{
    QString pattern = folded;
    if (folded.size() >= kShortestIndexed) {
        pattern.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%")).replace(u'_', QStringLiteral("\\_"));
        pattern = u'%' + pattern + u'%';
    }
    QVariantList values;
    for (qsizetype column = 0; column < m_table.pathColumns.size(); ++column)
        values << pattern;
    return values;
}

// Short texts have no trigram for the index to look up: they are looked
// for in each record's folded captions (strpos, which no index serves, so
// that the server does not walk the whole index for nothing).
QString PostgresFindIndex::Condition(qsizetype length) const
{
    const bool shortText = length < kShortestIndexed;
    QStringList terms;
    for (const QString& column : m_table.pathColumns) {
        const QString folded = Folded(QStringLiteral("t.") + QuoteIdentifier(column));
        terms << (shortText ? QStringLiteral("pg_catalog.strpos(%1, ?) OPERATOR(pg_catalog.>) 0").arg(folded)
                            : folded + QStringLiteral(" OPERATOR(pg_catalog.~~) ?"));
    }
    return u'(' + terms.join(QStringLiteral(" OR ")) + u')';
}

QString PostgresFindIndex::Caption(const QString& column) const
{
    return QStringLiteral("CAST(coalesce(t.%1, '') AS pg_catalog.text)").arg(QuoteIdentifier(column));
}

QString PostgresFindIndex::From() const
{
    return QStringLiteral("%1.%2 AS t").arg(QuoteIdentifier(m_schema), QuoteIdentifier(m_table.name));
}

QString PostgresFindIndex::CountSql(qsizetype length) const
{
    return QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE %2").arg(From(), Condition(length));
}

QString PostgresFindIndex::GroupsSql(int depth, qsizetype length) const
{
    QStringList within;
    for (int level = 0; level < depth; ++level)
        within << Caption(m_table.pathColumns[level]) + QStringLiteral(" OPERATOR(pg_catalog.=) ?");
    within << Condition(length);
    if (depth + 1 == m_table.pathColumns.size())
        return QStringLiteral("SELECT %1, t.%2 FROM %3 WHERE %4")
            .arg(Caption(m_table.pathColumns[depth]), QuoteIdentifier(m_table.keyColumn), From(),
                 within.join(QStringLiteral(" AND ")));
    return QStringLiteral("SELECT %1, pg_catalog.count(*) FROM %2 WHERE %3 GROUP BY 1")
        .arg(Caption(m_table.pathColumns[depth]), From(), within.join(QStringLiteral(" AND ")));
}

QString PostgresFindIndex::KeyRecordSql() const
{
    QStringList captions;
    for (const QString& column : m_table.pathColumns)
        captions << Caption(column);
    return QStringLiteral("SELECT %1 FROM %2 WHERE t.%3 OPERATOR(pg_catalog.=) ?")
        .arg(captions.join(QStringLiteral(", ")), From(), QuoteIdentifier(m_table.keyColumn));
}
