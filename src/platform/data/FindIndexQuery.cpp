#include "platform/data/FindIndexQuery.h"

#include "platform/application/TextFolding.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/StatementWait.h"

#include <QHash>
#include <algorithm>

namespace {

// How long one statement of the install may take.
constexpr int kInstallBoundMs = 24 * 3600 * 1000;

// The table's name and the columns as the catalogue spells them; the
// problem when one is missing.
FindIndexSchema::Table Resolve(DatabaseDriver& driver, const QString& wanted, const QStringList& pathColumns,
                               const QString& keyColumn, QString& problem)
{
    FindIndexSchema::Table table;
    try {
        table.name = Engine::TableNamed(driver.TableNames(), wanted, QString());
    } catch (const EDatabaseError& error) {
        problem = error.Message();
        return table;
    }
    if (table.name.isEmpty()) {
        problem = QStringLiteral("the table %1 does not exist").arg(wanted);
        return table;
    }
    const QList<ColumnInfo> columns = driver.Columns(table.name);
    auto find = [&](const QString& name) {
        for (const ColumnInfo& column : columns) {
            if (column.name.compare(name, Qt::CaseInsensitive) == 0)
                return column.name;
        }
        if (problem.isEmpty())
            problem = QStringLiteral("the table %1 has no column %2").arg(table.name, name);
        return QString();
    };
    for (const QString& column : pathColumns)
        table.pathColumns << find(column);
    if (!keyColumn.isEmpty()) {
        table.keyColumn = find(keyColumn);
        return table;
    }
    QStringList keys;
    for (const ColumnInfo& column : columns) {
        if (column.primaryKeyIndex > 0)
            keys << column.name;
    }
    if (keys.size() == 1)
        table.keyColumn = keys.first();
    else if (problem.isEmpty())
        problem = QStringLiteral("the table %1 has no one-column primary key").arg(table.name);
    return table;
}

} // namespace

FindIndexQuery::FindIndexQuery(DatabaseDriver& driver, const QString& table, const QStringList& pathColumns,
                               const QString& keyColumn)
    : m_driver(driver)
{
    const FindIndexSchema::Table resolved = Resolve(driver, table, pathColumns, keyColumn, m_problem);
    if (m_problem.isEmpty()) {
        m_schema = driver.FindIndex(resolved);
        if (!m_schema)
            m_problem = QStringLiteral("this database keeps no find index");
        else
            for (const QString& statement : m_schema->SessionStatements())
                m_driver.QueryFew(statement, {})->Next();
    }
}

FindIndexQuery::~FindIndexQuery() = default;

QString FindIndexQuery::Install(const QString& aliasName, const QString& tableName, const QStringList& pathColumns,
                                const QString& keyColumn)
{
    const AliasDefinition alias = Engine::ResolveAlias(aliasName);
    std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    if (driver->IsReadOnly())
        throw EDatabaseError(QStringLiteral("The database of alias '%1' is read-only").arg(aliasName),
                             EDatabaseError::Reason::ReadOnly);
    QString problem;
    const FindIndexSchema::Table table = Resolve(*driver, Engine::TableNameOf(tableName), pathColumns, keyColumn, problem);
    if (!problem.isEmpty())
        throw EDatabaseError(QStringLiteral("The find index is not installed: %1").arg(problem));
    std::unique_ptr<FindIndexSchema> schema = driver->FindIndex(table);
    if (!schema)
        throw EDatabaseError(QStringLiteral("The driver of alias '%1' keeps no find index").arg(aliasName));
    const bool wasInstalled = schema->IsInstalled(*driver);
    const QStringList statements = schema->Install(*driver);
    // Building the index reads the whole table, which takes minutes on a
    // large one: no statement of it is given up for taking long.
    struct Bound {
        int before = StatementWait::SetBoundMs(kInstallBoundMs);
        ~Bound() { StatementWait::SetBoundMs(before); }
    } bound;
    driver->BeginWrite();
    try {
        for (const QString& statement : statements)
            driver->Execute(statement, {});
        schema->AfterInstall(*driver, wasInstalled);
        driver->Commit();
    } catch (...) {
        driver->Rollback();
        throw;
    }
    const QString missing = schema->Missing(*driver);
    if (!missing.isEmpty())
        throw EDatabaseError(QStringLiteral("The find index was installed, but cannot be used: %1").arg(missing));
    return wasInstalled ? QStringLiteral("The find index of table %1 was there already; it is up to date").arg(table.name)
                        : QStringLiteral("Added the find index to table %1").arg(table.name);
}

QString FindIndexQuery::UnavailableReason()
{
    if (!m_problem.isEmpty())
        return m_problem;
    return m_schema->Missing(m_driver);
}

FindIndexQuery::Text FindIndexQuery::Read(const QString& typed)
{
    Text text;
    text.folded = TextFolding::Fold(typed);
    text.shortText = text.folded.size() < FindIndexSchema::kShortestIndexed;
    // As the whole-table find reads a number: digits alone, blanks aside.
    const QString digits = typed.trimmed();
    if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
        bool whole = false;
        const qint64 number = digits.toLongLong(&whole);
        if (whole)
            text.number = number;
    }
    return text;
}

void FindIndexQuery::Prepare(const Text& text)
{
    if (m_preparedShort == text.shortText)
        return;
    for (const QString& statement : m_schema->StatementsBefore(text.folded.size()))
        m_driver.QueryFew(statement, {})->Next();
    m_preparedShort = text.shortText;
}

QVariantList FindIndexQuery::Patterns(const Text& text) const
{
    return m_schema->Patterns(text.folded);
}

bool FindIndexQuery::Holds(const Record& record, const Text& text) const
{
    return std::any_of(record.captions.begin(), record.captions.end(),
                       [&](const QString& caption) { return TextFolding::Contains(caption, text.folded); });
}

QList<FindIndexQuery::Record> FindIndexQuery::Pending()
{
    QList<Record> records;
    const QString sql = m_schema->PendingSql();
    if (sql.isEmpty())
        return records;
    auto cursor = m_driver.QueryFew(sql, {});
    while (cursor->Next())
        records.append({{cursor->Value(0).toString(), cursor->Value(1).toString(), cursor->Value(2).toString()},
                        cursor->Value(3)});
    return records;
}

std::optional<FindIndexQuery::Record> FindIndexQuery::KeyRecord(qint64 key)
{
    auto cursor = m_driver.QueryFew(m_schema->KeyRecordSql(), {key});
    if (!cursor->Next())
        return std::nullopt;
    return Record{{cursor->Value(0).toString(), cursor->Value(1).toString(), cursor->Value(2).toString()}, key};
}

qint64 FindIndexQuery::Count(const QString& typed)
{
    if (typed.isEmpty())
        return 0;
    const Text text = Read(typed);
    Prepare(text);
    auto cursor = m_driver.QueryFew(m_schema->CountSql(text.folded.size()), m_schema->CountPatterns(text.folded));
    qint64 count = cursor->Next() ? cursor->Value(0).toLongLong() : 0;
    cursor.reset();
    for (const Record& record : Pending())
        count += Holds(record, text) ? 1 : 0;
    if (text.number) {
        if (const auto record = KeyRecord(*text.number); record && !Holds(*record, text))
            ++count;
    }
    return count;
}

QList<FindIndexQuery::Group> FindIndexQuery::Groups(const QString& typed, const QStringList& path)
{
    QList<Group> groups;
    if (typed.isEmpty())
        return groups;
    const Text text = Read(typed);
    Prepare(text);
    const int depth = int(path.size());
    const bool records = depth + 1 == 3;
    QVariantList values;
    for (const QString& caption : path)
        values << caption;
    values << Patterns(text);
    QHash<QString, qsizetype> at;
    auto add = [&](const QString& caption, qint64 count, const QVariant& key) {
        if (records) {
            groups.append({caption, 1, key});
            return;
        }
        const auto found = at.constFind(caption);
        if (found != at.cend()) {
            groups[*found].count += count;
        } else {
            at.insert(caption, groups.size());
            groups.append({caption, count, {}});
        }
    };
    {
        // In one go: on a server a walk's cursor would run the query
        // without its parallel workers.
        auto cursor = m_driver.QueryFew(m_schema->GroupsSql(depth, text.folded.size()), values);
        while (cursor->Next())
            add(cursor->Value(0).toString(), records ? 1 : cursor->Value(1).toLongLong(), records ? cursor->Value(1) : QVariant());
    }
    auto below = [&](const Record& record) {
        for (int level = 0; level < depth; ++level) {
            if (record.captions[level] != path[level])
                return false;
        }
        return true;
    };
    for (const Record& record : Pending()) {
        if (below(record) && Holds(record, text))
            add(record.captions[depth], 1, record.key);
    }
    if (text.number) {
        if (const auto record = KeyRecord(*text.number); record && below(*record) && !Holds(*record, text))
            add(record->captions[depth], 1, record->key);
    }
    return groups;
}

qint64 FindIndexQuery::CatchUp(qint64 limit)
{
    if (!m_schema || m_driver.IsReadOnly())
        return 0;
    m_driver.BeginWrite();
    try {
        const qint64 left = m_schema->CatchUp(m_driver, limit);
        m_driver.Commit();
        return left;
    } catch (...) {
        m_driver.Rollback();
        throw;
    }
}
