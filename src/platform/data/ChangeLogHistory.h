#pragma once

#include "platform/data/ChangeFollowing.h"
#include "platform/data/TTableChanges.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <utility>

class DatabaseDriver;

// The history of a table's records as its change log keeps it: for each
// change its time, who made it (empty where the log could not tell), its
// kind, and the record's columns before and after, by column name.
class ChangeLogHistory {
public:
    struct Version {
        qint64 seq = 0;
        QDateTime when;  // UTC; invalid where the entry has no time
        QString who;
        TRecordChangeKind kind = TRecordChangeKind::Changed;
        QVariantMap before;  // empty for an insert
        QVariantMap after;   // empty for a delete
        // The record's columns as this change left them, or, for a delete,
        // as they were when it went.
        const QVariantMap& Values() const { return kind == TRecordChangeKind::Deleted ? before : after; }
    };

    // The history kept by the log logTable of table (as the database spells
    // both; its key column quotedKey); driver stays open while this is used.
    ChangeLogHistory(DatabaseDriver& driver, const QString& logTable, const QString& table, const QString& quotedKey);

    // The versions of the record with this key, newest first. Each raises
    // EDatabaseError where the log keeps no history (a log of an earlier
    // version) or this user may not read it.
    QList<Version> OfRecord(const QVariant& key) const;
    // The records deleted whose columns held these values (column name and
    // value) and that are not in the table now, each as it was when it
    // went, newest first.
    QList<Version> DeletedFrom(const QList<std::pair<QString, QVariant>>& place) const;

private:
    ChangeFollowing::HistoryReading Reading(int placeColumns) const;
    QList<Version> Read(const QString& sql, const QVariantList& params) const;

    DatabaseDriver& m_driver;
    QString m_logTable;
    QString m_table;
    QString m_quotedKey;
};
