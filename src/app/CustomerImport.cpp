#include "app/CustomerImport.h"

#include "app/CustomerTable.h"
#include "app/ValueFingerprints.h"
#include "platform/application/Exception.h"
#include "platform/data/CsvReader.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/RecordCursor.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a column of the file must hold, from the table's column.
struct ColumnRule {
    QString name;
    enum class Kind { Text, Integer, Number } kind = Kind::Text;
    qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 maximum = std::numeric_limits<qint64>::max();
    int size = 0;  // characters at most; 0: any
    bool required = false;
};

ColumnRule RuleOf(const ColumnInfo& column)
{
    ColumnRule rule;
    rule.name = column.name;
    rule.size = column.size;
    rule.required = column.notNull || column.primaryKeyIndex > 0;
    if (column.type == TFieldType::ftInteger) {
        rule.kind = ColumnRule::Kind::Integer;
        // A server's integer columns are narrower than SQLite's.
        const QString type = column.declaredType.toLower();
        if (type == u"smallint" || type == u"int2") {
            rule.minimum = std::numeric_limits<qint16>::min();
            rule.maximum = std::numeric_limits<qint16>::max();
        } else if (type == u"integer" || type == u"int4" || type == u"int") {
            rule.minimum = std::numeric_limits<qint32>::min();
            rule.maximum = std::numeric_limits<qint32>::max();
        }
    } else if (column.type == TFieldType::ftFloat) {
        rule.kind = ColumnRule::Kind::Number;
    }
    return rule;
}

// Whole numbers as a spreadsheet writes them: a sign, digits, nothing else.
bool ParseInteger(QByteArrayView text, qint64& value)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == '-';
    if (!text.isEmpty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    if (i == text.size())
        return false;
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        if (magnitude > (std::numeric_limits<quint64>::max() - 9) / 10)
            return false;
        magnitude = magnitude * 10 + quint64(c - '0');
    }
    if (negative ? magnitude > quint64(std::numeric_limits<qint64>::max()) + 1
                 : magnitude > quint64(std::numeric_limits<qint64>::max()))
        return false;
    value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

qsizetype CharacterCount(QByteArrayView utf8)
{
    qsizetype count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// A field shown in a reason: as text when it is text, cut short when long.
QString Shown(QByteArrayView text)
{
    QString shown = QString::fromUtf8(text);
    if (shown.size() > 40)
        shown = shown.left(37) + QStringLiteral("...");
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

// One unique key's values as they are compared: each value's length and
// bytes, an integer in its canonical decimal form.
void AppendKeyPart(std::string& key, QByteArrayView value)
{
    const auto size = quint32(value.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(value.data(), size_t(value.size()));
}

class Importer {
public:
    Importer(const CustomerTable& table, QByteArrayView data)
        : m_table(table)
        , m_reader(data)
    {
    }

    CustomerImport::Result Run()
    {
        ReadHeader();
        LoadExistingKeys();
        std::unique_ptr<BulkInsert> insert = m_table.Driver().BeginBulkInsert(m_table.Name(), m_insertColumns);
        std::vector<qint64> integers(m_fileColumns.size());
        std::vector<bool> nulls(m_fileColumns.size());
        while (m_reader.Next()) {
            const qint64 line = m_reader.Line();
            if (!CheckRow(integers, nulls))
                continue;
            if (!insert)
                continue;
            const std::vector<CsvReader::Field>& fields = m_reader.Fields();
            try {
                for (size_t i = 0; i < fields.size(); ++i) {
                    if (nulls[i])
                        insert->Null();
                    else if (m_rules[i].kind == ColumnRule::Kind::Integer)
                        insert->Integer(integers[i]);
                    else
                        insert->Text(fields[i].text);
                }
                insert->EndRow();
            } catch (const EDatabaseError& error) {
                // The database failed, not the row (a full disk, a server
                // gone): nothing of it is the line's.
                if (error.GetReason() == EDatabaseError::Reason::Storage || error.GetReason() == EDatabaseError::Reason::Lost)
                    throw EDatabaseError(QStringLiteral("Nothing imported: %1").arg(error.Message()), error.GetReason());
                // A rule of the table this check does not know (a CHECK, a
                // trigger): the database's own words.
                Refuse(line, error.Message());
            }
            // One refusal and nothing is kept: the rest is only checked.
            if (m_result.refusedCount > 0)
                insert.reset();
        }
        if (m_result.refusedCount > 0)
            return m_result;
        try {
            insert->Commit();
        } catch (const EDatabaseError& error) {
            throw EDatabaseError(QStringLiteral("Nothing imported: %1").arg(error.Message()), error.GetReason());
        }
        return m_result;
    }

private:
    void ReadHeader()
    {
        if (!m_reader.Next())
            throw Exception(QStringLiteral("The file is empty: its first line must name the columns (%1)")
                                .arg(ColumnNames()));
        if (!m_reader.Problem().isEmpty())
            throw Exception(QStringLiteral("Line %1, the header: %2").arg(m_reader.Line()).arg(m_reader.Problem()));
        const QList<ColumnInfo>& columns = m_table.Columns();
        QStringList unknown;
        for (const CsvReader::Field& field : m_reader.Fields()) {
            const QString name = QString::fromUtf8(field.text).trimmed();
            int found = -1;
            for (qsizetype i = 0; i < columns.size(); ++i) {
                if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                    found = int(i);
            }
            if (found < 0) {
                unknown << QLatin1Char('\'') + name + QLatin1Char('\'');
                continue;
            }
            if (m_fileColumns.contains(found))
                throw Exception(QStringLiteral("The header names the column %1 twice").arg(columns[found].name));
            m_fileColumns << found;
            m_insertColumns << columns[found].name;
            m_rules.push_back(RuleOf(columns[found]));
        }
        if (!unknown.isEmpty())
            throw Exception(QStringLiteral("The table %1 has no %2 %3 (its columns: %4)")
                                .arg(m_table.Name(), unknown.size() == 1 ? QStringLiteral("column") : QStringLiteral("columns"),
                                     unknown.join(QStringLiteral(", ")), ColumnNames()));
        for (const int position : m_table.PrimaryKey()) {
            if (!m_fileColumns.contains(position))
                throw Exception(QStringLiteral("The header names no %1, the table's key: every row needs one")
                                    .arg(columns[position].name));
        }
        // The unique keys whose every column the file gives: only those can
        // be repeated by it.
        for (const QList<int>& key : m_table.UniqueKeys()) {
            Key checked;
            for (const int position : key) {
                if (!m_fileColumns.contains(position))
                    break;
                checked.fields << int(m_fileColumns.indexOf(position));
                checked.tablePositions << position;
            }
            if (checked.fields.size() != key.size())
                continue;
            QStringList names;
            for (const int position : key)
                names << columns[position].name;
            checked.name = names.join(QLatin1Char('/'));
            m_keys.push_back(std::move(checked));
        }
        if (m_table.Driver().IsTableReadOnly(m_table.Name())) {
            const QString reason = m_table.Driver().ReadOnlyReason();
            throw Exception(QStringLiteral("The table %1 of alias '%2' is read-only%3: nothing imported")
                                .arg(m_table.Name(), m_table.Alias(),
                                     reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        }
    }

    QString ColumnNames() const
    {
        QStringList names;
        for (const ColumnInfo& column : m_table.Columns())
            names << column.name;
        return names.join(QStringLiteral(", "));
    }

    // The values the table has already: a row of the file may not repeat them.
    void LoadExistingKeys()
    {
        DatabaseDriver& driver = m_table.Driver();
        for (Key& key : m_keys) {
            QStringList columns;
            for (const int position : key.tablePositions)
                columns << driver.QuoteIdentifier(m_table.Columns()[position].name);
            auto cursor = driver.Query(QStringLiteral("SELECT %1 FROM %2")
                                           .arg(columns.join(QStringLiteral(", ")), driver.QuoteIdentifier(m_table.Name())),
                                       {});
            std::string value;
            while (cursor->Next()) {
                value.clear();
                bool hasNull = false;
                for (int i = 0; i < columns.size() && !hasNull; ++i) {
                    const std::optional<QByteArrayView> text = cursor->Text(i);
                    hasNull = !text;
                    if (text)
                        AppendKeyPart(value, *text);
                }
                if (!hasNull)
                    key.seen.Insert(QByteArrayView(value.data(), qsizetype(value.size())), 0);
            }
        }
    }

    // Checks the current record; false (with the reason recorded) when it is refused.
    bool CheckRow(std::vector<qint64>& integers, std::vector<bool>& nulls)
    {
        const qint64 line = m_reader.Line();
        if (!m_reader.Problem().isEmpty())
            return Refuse(line, m_reader.Problem());
        const std::vector<CsvReader::Field>& fields = m_reader.Fields();
        if (fields.size() != size_t(m_fileColumns.size()))
            return Refuse(line, QStringLiteral("%1 fields where the header names %2").arg(fields.size()).arg(m_fileColumns.size()));
        for (size_t i = 0; i < fields.size(); ++i) {
            const CsvReader::Field& field = fields[i];
            const ColumnRule& rule = m_rules[i];
            nulls[i] = !field.quoted && field.text.isEmpty();
            if (nulls[i]) {
                if (rule.required)
                    return Refuse(line, QStringLiteral("no %1, which the table requires").arg(rule.name));
                continue;
            }
            switch (rule.kind) {
            case ColumnRule::Kind::Integer:
                if (!ParseInteger(field.text, integers[i]) || integers[i] < rule.minimum || integers[i] > rule.maximum) {
                    // Digits too many for any integer are out of range too.
                    const bool digits = std::all_of(field.text.begin(), field.text.end(), [](char c) {
                        return (c >= '0' && c <= '9') || c == '-' || c == '+';
                    }) && field.text.size() > 1;
                    const bool number = digits && (ParseInteger(field.text, integers[i]) || field.text.toDouble() != 0);
                    return Refuse(line, number ? QStringLiteral("%1 %2 is outside the range the column holds (%3 to %4)")
                                                     .arg(rule.name, Shown(field.text))
                                                     .arg(rule.minimum)
                                                     .arg(rule.maximum)
                                               : QStringLiteral("%1 %2 is not a whole number").arg(rule.name, Shown(field.text)));
                }
                break;
            case ColumnRule::Kind::Number: {
                bool ok = false;
                field.text.toDouble(&ok);
                if (!ok)
                    return Refuse(line, QStringLiteral("%1 %2 is not a number").arg(rule.name, Shown(field.text)));
                break;
            }
            case ColumnRule::Kind::Text:
                if (!QByteArrayView(field.text).isValidUtf8())
                    return Refuse(line, QStringLiteral("%1 is not valid UTF-8").arg(rule.name));
                if (rule.size > 0) {
                    const qsizetype length = CharacterCount(field.text);
                    if (length > rule.size)
                        return Refuse(line, QStringLiteral("%1 is %2 characters long; the column holds %3")
                                                .arg(rule.name)
                                                .arg(length)
                                                .arg(rule.size));
                }
                break;
            }
        }
        for (Key& key : m_keys) {
            m_key.clear();
            bool hasNull = false;
            for (const int field : std::as_const(key.fields)) {
                // NULLs are never equal: a key with one is never repeated.
                if (nulls[size_t(field)]) {
                    hasNull = true;
                    break;
                }
                if (m_rules[size_t(field)].kind == ColumnRule::Kind::Integer) {
                    char digits[24];
                    const int size = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(integers[size_t(field)]));
                    AppendKeyPart(m_key, QByteArrayView(digits, size));
                }
                else
                    AppendKeyPart(m_key, fields[size_t(field)].text);
            }
            if (hasNull)
                continue;
            const qint64 earlier = key.seen.Insert(QByteArrayView(m_key.data(), qsizetype(m_key.size())), line);
            if (earlier >= 0) {
                QStringList values;
                for (const int field : std::as_const(key.fields))
                    values << QString::fromUtf8(fields[size_t(field)].text);
                const QString value = key.fields.size() == 1 ? values.first() : values.join(QLatin1Char('/'));
                return Refuse(line, QStringLiteral("duplicate %1 %2 (%3)")
                                        .arg(key.name, key.fields.size() == 1 && m_rules[size_t(key.fields.first())].kind
                                                                                     == ColumnRule::Kind::Integer
                                                           ? value
                                                           : QLatin1Char('\'') + value + QLatin1Char('\''),
                                             earlier == 0 ? QStringLiteral("already in the table")
                                                          : QStringLiteral("as on line %1").arg(earlier)));
            }
        }
        ++m_result.imported;
        return true;
    }

    bool Refuse(qint64 line, const QString& reason)
    {
        if (m_result.refused.size() < CustomerImport::kListedRefusals)
            m_result.refused.append({line, reason});
        ++m_result.refusedCount;
        return false;
    }

    struct Key {
        QString name;              // "Country/City/Company"
        QList<int> fields;         // positions in the file's columns
        QList<int> tablePositions;
        ValueFingerprints seen;
    };

    const CustomerTable& m_table;
    CsvReader m_reader;
    QList<int> m_fileColumns;  // the table's column of each field
    QStringList m_insertColumns;
    std::vector<ColumnRule> m_rules;
    std::vector<Key> m_keys;
    std::string m_key;
    CustomerImport::Result m_result;
};

} // namespace

CustomerImport::Result CustomerImport::Read(const QString& alias, const QString& tableName, QByteArrayView data)
{
    const CustomerTable table(alias, tableName);
    Result result = Importer(table, data).Run();
    if (result.refusedCount > 0)
        result.imported = 0;
    return result;
}

CustomerImport::Result CustomerImport::ReadFile(const QString& alias, const QString& tableName, const QString& path)
{
    QFile file;
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(path == u"-" ? QStringLiteral("standard input") : path,
                                                                 file.errorString()));
    // A file is read where it lies; a stream whole into memory.
    if (path != u"-" && file.size() > 0) {
        if (const uchar* mapped = file.map(0, file.size()))
            return Read(alias, tableName, QByteArrayView(mapped, file.size()));
    }
    const QByteArray data = file.readAll();
    return Read(alias, tableName, data);
}

QString CustomerImport::RefusalText(const Result& result)
{
    QString text;
    for (const Refusal& refusal : result.refused)
        text += QStringLiteral("  line %1: %2\n").arg(refusal.line).arg(refusal.reason);
    if (result.refusedCount > result.refused.size())
        text += QStringLiteral("  and %1 more\n").arg(result.refusedCount - result.refused.size());
    return text;
}
