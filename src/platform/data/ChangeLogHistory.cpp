#include "platform/data/ChangeLogHistory.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/RecordCursor.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

enum Column { kSeq, kWhen, kWho, kKind, kOld, kNew };

QVariantMap ValuesOf(const QVariant& json)
{
    if (!json.isValid())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(json.toString().toUtf8());
    return document.isObject() ? document.object().toVariantMap() : QVariantMap();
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
        params << column << (value.isValid() ? QVariant(value.toString()) : QVariant());
    return Read(Reading(int(place.size())).deleted, params);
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
