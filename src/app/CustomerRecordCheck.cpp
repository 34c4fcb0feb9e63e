#include "app/CustomerRecordCheck.h"

#include "platform/application/Exception.h"
#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"
#include "platform/data/CsvReader.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

using ColumnRule = CustomerRecordCheck::ColumnRule;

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

// A field shown in a reason: as text when it is text, cut short when long,
// what could control a terminal escaped.
QString Shown(QByteArrayView text)
{
    QString shown = FileName::FromBytes(text);
    if (shown.size() > 40)
        shown = shown.left(37) + QStringLiteral("...");
    return QLatin1Char('\'') + ShownText::Escaped(shown) + QLatin1Char('\'');
}

// The most bytes a value of the column takes in a file: quoted, its quotes
// doubled. A text of no declared length, or a number, may take what no
// spreadsheet writes more of.
constexpr qsizetype kLongestUnsizedText = 1 << 20;
constexpr qsizetype kLongestNumber = 400;
constexpr qsizetype kLongestInteger = 21;
// Blanks a header may have around a name, which are trimmed.
constexpr qsizetype kHeaderBlanks = 64;
// However many columns a table has, a record of it is read into no more.
constexpr qsizetype kLongestRecord = 16 << 20;

qsizetype LongestInFile(const ColumnInfo& column)
{
    qsizetype value = kLongestUnsizedText;
    if (column.type == TFieldType::ftInteger)
        value = kLongestInteger;
    else if (column.type == TFieldType::ftFloat)
        value = kLongestNumber;
    else if (column.size > 0)
        value = qsizetype(column.size) * 4;  // UTF-8 takes up to 4 bytes a character
    value = std::max(value, column.name.toUtf8().size() + kHeaderBlanks);
    return 2 * value + 3;  // quotes, doubled quotes and the comma
}

// The longest record (the header included) the table's columns can hold.
qsizetype LongestRecord(const QList<ColumnInfo>& columns)
{
    qsizetype bytes = 2;  // CRLF
    for (const ColumnInfo& column : columns)
        bytes = std::min(kLongestRecord, bytes + LongestInFile(column));
    return bytes;
}

// One unique key's values as they are compared: each value's length and
// bytes, an integer in its canonical decimal form.
void AppendKeyPart(std::string& key, QByteArrayView value)
{
    const auto size = quint32(value.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(value.data(), size_t(value.size()));
}

} // namespace

CustomerRecordCheck::CustomerRecordCheck(Table table)
    : m_table(std::move(table))
{
}

void CustomerRecordCheck::ReadHeader(CsvReader& reader)
{
    // Room in the header for names the table does not have, to list them.
    reader.SetLimits(LongestRecord(m_table.columns), m_table.columns.size() + 16);
    if (!reader.Next())
        throw Exception(QStringLiteral("The file is empty: its first line must name the columns (%1)").arg(ColumnNames()));
    if (!reader.Problem().isEmpty())
        throw Exception(QStringLiteral("Record %1 (line %2), the header: %3").arg(reader.Record()).arg(reader.Line()).arg(reader.Problem()));
    const QList<ColumnInfo>& columns = m_table.columns;
    if (reader.FieldCount() > qsizetype(reader.Fields().size()))
        throw Exception(QStringLiteral("Record %1 (line %2), the header: %3 fields, more than the table has columns (%4)")
                            .arg(reader.Record())
                            .arg(reader.Line())
                            .arg(reader.FieldCount())
                            .arg(columns.size()));
    QStringList unknown;
    for (const CsvReader::Field& field : reader.Fields()) {
        const QString name = FileName::FromBytes(field.text).trimmed();
        int found = -1;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                found = int(i);
        }
        if (found < 0) {
            unknown << QLatin1Char('\'') + ShownText::Escaped(name) + QLatin1Char('\'');
            continue;
        }
        if (m_fileColumns.contains(found))
            throw Exception(QStringLiteral("The header names the column %1 twice").arg(columns[found].name));
        m_fileColumns << found;
        m_rules.push_back(RuleOf(columns[found]));
    }
    if (!unknown.isEmpty())
        throw Exception(QStringLiteral("The table %1 has no %2 %3 (its columns: %4)")
                            .arg(m_table.name, unknown.size() == 1 ? QStringLiteral("column") : QStringLiteral("columns"),
                                 unknown.join(QStringLiteral(", ")), ColumnNames()));
    for (const int position : m_table.primaryKey) {
        if (!m_fileColumns.contains(position))
            throw Exception(QStringLiteral("The header names no %1, the table's key: every row needs one")
                                .arg(columns[position].name));
    }
    // A record has the header's fields; more are only counted.
    reader.SetLimits(LongestRecord(columns), m_fileColumns.size());
    m_integers.assign(size_t(m_fileColumns.size()), 0);
    m_nulls.assign(size_t(m_fileColumns.size()), false);
    // The unique keys whose every column the file gives: only those can
    // be repeated by it.
    for (const QList<int>& key : m_table.uniqueKeys) {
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
}

QStringList CustomerRecordCheck::FileColumnNames() const
{
    QStringList names;
    for (const int position : m_fileColumns)
        names << m_table.columns[position].name;
    return names;
}

QString CustomerRecordCheck::ColumnNames() const
{
    QStringList names;
    for (const ColumnInfo& column : m_table.columns)
        names << column.name;
    return names.join(QStringLiteral(", "));
}

void CustomerRecordCheck::AddTableValue(Key& key, const std::vector<QByteArrayView>& texts)
{
    std::string value;
    for (const QByteArrayView text : texts)
        AppendKeyPart(value, text);
    key.seen.Insert(QByteArrayView(value.data(), qsizetype(value.size())), 0);
}

void CustomerRecordCheck::NoteLine(qint64 record, qint64 line)
{
    const qint64 shift = line - record;
    if (m_lineShifts.empty() || m_lineShifts.back().second != shift)
        m_lineShifts.emplace_back(record, shift);
}

qint64 CustomerRecordCheck::LineOf(qint64 record) const
{
    // The last change of shift at or before the record.
    const auto after = std::upper_bound(m_lineShifts.begin(), m_lineShifts.end(), record,
                                        [](qint64 value, const std::pair<qint64, qint64>& entry) { return value < entry.first; });
    return after == m_lineShifts.begin() ? record : record + std::prev(after)->second;
}

bool CustomerRecordCheck::IsInteger(size_t field) const
{
    return m_rules[field].kind == ColumnRule::Kind::Integer;
}

QString CustomerRecordCheck::Check(const CsvReader& reader)
{
    NoteLine(reader.Record(), reader.Line());
    const std::vector<CsvReader::Field>& fields = reader.Fields();
    std::vector<qint64>& integers = m_integers;
    std::vector<bool>& nulls = m_nulls;
    if (reader.TooLong())
        return QString(reader.Problem() + QStringLiteral(": nothing after it was read"));
    if (!reader.Problem().isEmpty())
        return QString(reader.Problem());
    if (reader.FieldCount() != m_fileColumns.size())
        return QString(QStringLiteral("%1 fields where the header names %2").arg(reader.FieldCount()).arg(m_fileColumns.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        const CsvReader::Field& field = fields[i];
        const ColumnRule& rule = m_rules[i];
        nulls[i] = !field.quoted && field.text.isEmpty();
        if (nulls[i]) {
            if (rule.required)
                return QString(QStringLiteral("no %1, which the table requires").arg(rule.name));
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
                return QString(number ? QStringLiteral("%1 %2 is outside the range the column holds (%3 to %4)")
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
                return QString(QStringLiteral("%1 %2 is not a number").arg(rule.name, Shown(field.text)));
            break;
        }
        case ColumnRule::Kind::Text:
            if (!QByteArrayView(field.text).isValidUtf8())
                return QString(QStringLiteral("%1 is not valid %2").arg(rule.name, m_encodingName));
            if (rule.size > 0) {
                const qsizetype length = CharacterCount(field.text);
                if (length > rule.size)
                    return QString(QStringLiteral("%1 is %2 characters long; the column holds %3")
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
        const qint64 earlier = key.seen.Insert(QByteArrayView(m_key.data(), qsizetype(m_key.size())), reader.Record());
        if (earlier >= 0) {
            QStringList values;
            for (const int field : std::as_const(key.fields))
                values << ShownText::Escaped(QByteArrayView(fields[size_t(field)].text));
            const QString value = key.fields.size() == 1 ? values.first() : values.join(QLatin1Char('/'));
            return QString(QStringLiteral("duplicate %1 %2 (%3)")
                                    .arg(key.name, key.fields.size() == 1 && m_rules[size_t(key.fields.first())].kind
                                                                                 == ColumnRule::Kind::Integer
                                                       ? value
                                                       : QLatin1Char('\'') + value + QLatin1Char('\''),
                                         earlier == 0 ? QStringLiteral("already in the table")
                                                      : QStringLiteral("as on record %1, line %2").arg(earlier).arg(LineOf(earlier))));
        }
    }
    return {};
}

