#include "platform/data/ChangeLogHistory.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/RecordCursor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace {

enum Column { kSeq, kWhen, kWho, kKind, kOld, kNew };

// "Name"=literal pairs, each name quoted as an SQL identifier and each value
// as SQLite's quote() gives it: NULL, a number, 'text' or X'hex'. Empty when
// the text is not that.
QVariantMap LiteralsOf(const QString& text)
{
    QVariantMap values;
    qsizetype at = 0;
    const qsizetype end = text.size();
    // A quoted run ending in quote, with the quote doubled inside.
    auto quoted = [&](QChar quote, QString& out) {
        if (at >= end || text[at] != quote)
            return false;
        for (++at; at < end; ++at) {
            if (text[at] == quote) {
                if (at + 1 < end && text[at + 1] == quote) {
                    out += quote;
                    ++at;
                    continue;
                }
                ++at;
                return true;
            }
            out += text[at];
        }
        return false;
    };
    while (at < end) {
        QString name;
        if (!quoted(u'"', name) || at >= end || text[at] != u'=')
            return {};
        ++at;
        QVariant value;
        if (text.mid(at, 4) == u"NULL") {
            at += 4;
        } else if (text[at] == u'\'') {
            QString string;
            if (!quoted(u'\'', string))
                return {};
            value = string;
        } else if ((text[at] == u'X' || text[at] == u'x') && at + 1 < end && text[at + 1] == u'\'') {
            ++at;
            QString hex;
            if (!quoted(u'\'', hex))
                return {};
            value = QByteArray::fromHex(hex.toLatin1());
        } else {
            const qsizetype start = at;
            while (at < end && text[at] != u',')
                ++at;
            const QString number = text.mid(start, at - start);
            bool whole = false;
            const qlonglong integer = number.toLongLong(&whole);
            if (whole) {
                value = integer;
            } else {
                bool real = false;
                const double floating = number.toDouble(&real);
                if (!real)
                    return {};
                value = floating;
            }
        }
        values.insert(name, value);
        if (at < end) {
            if (text[at] != u',')
                return {};
            ++at;
        }
    }
    return values;
}

QVariantMap ValuesOf(const QVariant& stored)
{
    if (!stored.isValid())
        return {};
    const QString text = stored.toString();
    if (!text.startsWith(u'{'))
        return LiteralsOf(text);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    QVariantMap values = document.isObject() ? document.object().toVariantMap() : QVariantMap();
    // A JSON null is a column without a value, as NULL reads elsewhere.
    for (QVariant& value : values) {
        if (value.isNull())
            value = QVariant();
    }
    return values;
}

// A column's value as text, NULL as no text: how the place is compared.
std::optional<QString> TextOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace

ChangeLogHistory::ChangeLogHistory(DatabaseDriver& driver, const QString& logTable, const QString& table,
                                   const QString& quotedKey)
    : m_driver(driver)
    , m_logTable(logTable)
    , m_table(table)
    , m_quotedKey(quotedKey)
{
}

ChangeFollowing::HistoryReading ChangeLogHistory::Reading(int placeColumns) const
{
    ChangeFollowing* following = m_driver.Following();
    ChangeFollowing::HistoryReading reading;
    if (following && !m_logTable.isEmpty())
        reading = following->ChangeLogHistory(m_logTable, m_table, m_quotedKey, placeColumns);
    if (reading.record.isEmpty())
        throw EDatabaseError(QStringLiteral("The change log of table %1 keeps no history of its records; installing it "
                                            "again (customer-tree --install-change-log) makes it keep one")
                                 .arg(m_table));
    return reading;
}

QList<ChangeLogHistory::Version> ChangeLogHistory::OfRecord(const QVariant& key) const
{
    return Read(Reading(0).record, {key});
}

QList<ChangeLogHistory::Version> ChangeLogHistory::DeletedFrom(const QList<std::pair<QString, QVariant>>& place) const
{
    QVariantList params;
    for (const auto& [column, value] : place)
        params << column << (value.isValid() && !value.isNull() ? QVariant(value.toString()) : QVariant());
    QList<Version> versions = Read(Reading(int(place.size())).deleted, params);
    // The query may only narrow them down: each is checked here.
    versions.removeIf([&](const Version& version) {
        for (const auto& [column, value] : place) {
            if (TextOf(version.before.value(column)) != TextOf(value))
                return true;
        }
        return false;
    });
    return versions;
}

QList<ChangeLogHistory::Version> ChangeLogHistory::Read(const QString& sql, const QVariantList& params) const
{
    QList<Version> versions;
    auto cursor = m_driver.Query(sql, params);
    while (cursor->Next()) {
        Version version;
        version.seq = cursor->Value(kSeq).toLongLong();
        version.when = QDateTime::fromString(cursor->Value(kWhen).toString(), Qt::ISODateWithMs);
        version.who = cursor->Value(kWho).toString();
        const QString kind = cursor->Value(kKind).toString();
        version.kind = kind == u"I" ? TRecordChangeKind::Inserted
                     : kind == u"D" ? TRecordChangeKind::Deleted
                                    : TRecordChangeKind::Changed;
        version.before = ValuesOf(cursor->Value(kOld));
        version.after = ValuesOf(cursor->Value(kNew));
        versions << version;
    }
    return versions;
}
