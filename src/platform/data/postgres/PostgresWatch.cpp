#include "platform/data/postgres/PostgresWatch.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresChangeLogSchema.h"
#include "platform/data/postgres/PostgresConnection.h"
#include "platform/data/postgres/PostgresCursor.h"
#include "platform/data/postgres/PostgresErrors.h"
#include "platform/data/postgres/PostgresStatementText.h"
#include "platform/data/postgres/PostgresResult.h"

#include <libpq-fe.h>
#include <utility>

void PostgresWatch::Reset()
{
    m_connection.SetNotificationHook({});
    m_watch.reset();
    m_listening = false;
    m_ownRows = 0;
    m_historyBroken = false;
    m_historyBefore.clear();
}

void PostgresWatch::Notified(int backend, const QByteArray& channel)
{
    // The connection's own commits are no news, as they are not to SQLite's
    // data_version.
    if (!m_watch || !m_watch->changeLog || m_watch->channel != channel
        || backend == PQbackendPID(m_connection.Handle()))
        return;
    ++m_watch->version;
    if (m_wake)
        m_wake();
}

std::unique_ptr<PostgresCursor> PostgresWatch::Look(const QString& sql, const QVariantList& params)
{
    return std::make_unique<PostgresCursor>(m_connection.Exec(sql, params));
}

QString PostgresWatch::QuoteTable(const QString& table) const
{
    return PostgresStatementText::QuoteName(m_connection.Schema()) + u'.' + PostgresStatementText::QuoteName(table);
}

void PostgresWatch::WatchTable(const QString& table, bool changeLog)
{
    UnwatchTable();
    m_watch = Watch{};
    m_watch->table = table;
    m_watch->changeLog = changeLog;
}

void PostgresWatch::UnwatchTable()
{
    const bool listening = m_listening;
    m_connection.SetNotificationHook({});
    m_watch.reset();
    m_listening = false;
    PGconn* connection = m_connection.Handle();
    if (listening && connection && !m_connection.IsBroken() && PQstatus(connection) == CONNECTION_OK
        && !m_connection.InTransaction()) {
        m_connection.RunIgnoringResult("UNLISTEN *");
        m_connection.AfterResults();
    }
}

void PostgresWatch::StartWatch()
{
    // The channel is named as the log's triggers name it: from the schema
    // and the table, as short as a channel name must be whatever their length.
    auto found = Look(QStringLiteral("SELECT c.oid, 'table_changes_' || pg_catalog.md5(pg_catalog.format('%I.%I', n.nspname, c.relname)) "
                                     "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                     "WHERE n.nspname = ? AND c.relname = ?"),
                      {m_connection.Schema(), m_watch->table});
    if (!found->Next())
        throw EDatabaseError(QStringLiteral("Table '%1' does not exist in schema '%2'").arg(m_watch->table, m_connection.Schema()));
    m_watch->oid = found->Value(0).toLongLong();
    m_watch->channel = found->Value(1).toString().toUtf8();
    found.reset();
    // A standby refuses LISTEN, and would never notify: it is asked how far
    // it has replayed instead.
    if (m_watch->changeLog && !m_connection.InRecovery()) {
        m_connection.SetNotificationHook(
            [this](int backend, const QByteArray& channel) { Notified(backend, channel); });
        const PostgresResult listened = m_connection.Exec(
            QStringLiteral("LISTEN %1").arg(PostgresStatementText::QuoteName(QString::fromUtf8(m_watch->channel))));
        m_listening = true;
        // Commits before the LISTEN went unheard.
        ++m_watch->version;
    }
    m_watch->ready = true;
}

qint64 PostgresWatch::StatisticsVersion()
{
    auto counts = Look(QStringLiteral("SELECT pg_catalog.pg_stat_get_tuples_inserted(r.t) + pg_catalog.pg_stat_get_tuples_updated(r.t) "
                                       "+ pg_catalog.pg_stat_get_tuples_deleted(r.t) FROM (SELECT CAST(? AS oid) AS t) AS r"),
                        {m_watch->oid});
    if (!counts->Next())
        return m_watch->version;
    const qint64 total = counts->Value(0).toLongLong();
    // The counters include this connection's own rows, once they are sent
    // (up to some seconds after the commit): taken off, the rest grows only
    // when another connection wrote, however late either is counted.
    const qint64 others = total - m_ownRows;
    if (!m_watch->highWater || total < m_watch->lastTotal) {
        // First look, or counters reset: a change may have gone by.
        if (m_watch->highWater)
            ++m_watch->version;
        m_watch->highWater = others;
    } else if (others > *m_watch->highWater) {
        m_watch->highWater = others;
        ++m_watch->version;
    }
    m_watch->lastTotal = total;
    return m_watch->version;
}

qint64 PostgresWatch::ReplayVersion()
{
    // A standby promoted meanwhile writes WAL of its own from then on.
    auto position = Look(QStringLiteral("SELECT CAST(CASE WHEN pg_catalog.pg_is_in_recovery() "
                                                     "THEN pg_catalog.pg_last_wal_replay_lsn() "
                                                     "ELSE pg_catalog.pg_current_wal_lsn() END AS text)"),
                                      {});
    if (!position->Next())
        return m_watch->version;
    const QString replayed = position->Value(0).toString();
    if (replayed != m_watch->replayed) {
        if (!m_watch->replayed.isEmpty())
            ++m_watch->version;
        m_watch->replayed = replayed;
    }
    return m_watch->version;
}

bool PostgresWatch::TakeHistoryBreak()
{
    return std::exchange(m_historyBroken, false);
}

qint64 PostgresWatch::DataVersion()
{
    if (!m_connection.Handle() || !m_watch)
        return -1;
    // A statement of the window's own is on its way: what was heard
    // meanwhile is told at the next look after it, which can read the log.
    if (m_connection.IsWaiting())
        return m_watch->told;
    m_watch->told = CurrentVersion();
    return m_watch->told;
}

qint64 PostgresWatch::CurrentVersion()
{
    PGconn* connection = m_connection.Handle();
    if (m_connection.IsBroken() || PQstatus(connection) == CONNECTION_BAD) {
        if (m_historyBefore.isEmpty())
            m_historyBefore = m_connection.ServerHistory();
        m_connection.Abandon();
        m_listening = false;
        if (!m_connection.Reconnect())
            throw EDatabaseError(PostgresErrors::ConnectionLost() + QStringLiteral("; connecting again"));
        if (m_connection.ServerHistory() != m_historyBefore)
            m_historyBroken = true;
        m_historyBefore.clear();
        // What was committed meanwhile went unheard.
        m_watch->ready = false;
        m_watch->highWater.reset();
        m_watch->replayed.clear();
        ++m_watch->version;
        // The connection made again took the lost one's place, which is
        // freed: from here on only the new one.
        connection = m_connection.Handle();
    }
    if (!m_watch->ready) {
        // A LISTEN in a transaction would wait for its end, and go with a
        // rollback: it waits for the connection to be idle.
        if (m_watch->changeLog && m_connection.InTransaction())
            return m_watch->version;
        StartWatch();
    }
    if (m_connection.InRecovery())
        return ReplayVersion();
    if (!m_watch->changeLog)
        return StatisticsVersion();
    // Whatever the server sent meanwhile, from the socket's buffer: no round
    // trip (it is mostly read already, as it arrived).
    if (!m_connection.ConsumeInput())
        throw EDatabaseError(QStringLiteral("%1: %2").arg(PostgresErrors::ConnectionLost(),
                                                          QString::fromUtf8(PQerrorMessage(connection)).simplified()));
    return m_watch->version;
}

QString PostgresWatch::TransactionHorizonTerms() const
{
    return QStringLiteral("CAST(CAST(pg_catalog.pg_snapshot_xmin(pg_catalog.pg_current_snapshot()) AS text) AS bigint), "
                          "CAST(CAST(pg_catalog.pg_snapshot_xmax(pg_catalog.pg_current_snapshot()) AS text) AS bigint)");
}

QStringList PostgresWatch::ChangeLogSchema(const QString& table, const QString& keyColumn, const QStringList& columns,
                                           int keepDays)
{
    Q_UNUSED(columns)  // the rows themselves give every column
    auto type = Look(
        QStringLiteral("SELECT pg_catalog.format_type(a.atttypid, a.atttypmod), "
                       "pg_catalog.quote_ident(tn.nspname) OPERATOR(pg_catalog.||) '.' OPERATOR(pg_catalog.||) "
                       "pg_catalog.quote_ident(t.typname), CAST(c.oid AS pg_catalog.int8) "
                       "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
                       "JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) c.oid "
                       "JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) a.atttypid "
                       "JOIN pg_catalog.pg_namespace tn ON tn.oid OPERATOR(pg_catalog.=) t.typnamespace "
                       "WHERE n.nspname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name) "
                       "AND c.relname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name) "
                       "AND a.attname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name) AND NOT a.attisdropped"),
        {m_connection.Schema(), table, keyColumn});
    if (!type->Next())
        throw EDatabaseError(QStringLiteral("Table '%1' has no column '%2'").arg(table, keyColumn));
    const PostgresChangeLogSchema::KeyType keyType{type->Value(0).toString(), type->Value(1).toString()};
    const qint64 oid = type->Value(2).toLongLong();
    type.reset();
    return PostgresChangeLogSchema::Install(m_connection.Schema(), table, keyColumn, keyType, oid, keepDays);
}

std::optional<int> PostgresWatch::ChangeLogKeepDays(const QString& table)
{
    // The age is a number written into the log's function when it was made.
    auto cursor = Look(
        QStringLiteral("SELECT CAST(pg_catalog.substring(p.prosrc, 'make_interval\\(days => (\\d{1,5})\\)') AS pg_catalog.int4) "
                       "FROM pg_catalog.pg_proc AS p "
                       "WHERE p.oid OPERATOR(pg_catalog.=) pg_catalog.to_regprocedure(pg_catalog.format('%I.%I()', "
                       "CAST(? AS pg_catalog.text), CAST(? AS pg_catalog.text)))"),
        {m_connection.Schema(), ChangeLog::LogTableName(table) + QStringLiteral("_log")});
    if (!cursor->Next() || !cursor->Value(0).isValid())
        return std::nullopt;
    const int days = cursor->Value(0).toInt();
    return days >= 1 ? std::optional<int>(days) : std::nullopt;
}

ChangeFollowing::HistoryReading PostgresWatch::ChangeLogHistory(const QString& logTable, const QString& table,
                                                                 const QString& quotedKey, int placeColumns)
{
    auto column = Look(
        QStringLiteral("SELECT 1 FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) a.attrelid "
                       "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
                       "WHERE n.nspname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name) "
                       "AND c.relname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name) "
                       "AND a.attname OPERATOR(pg_catalog.=) CAST('new_values' AS pg_catalog.name) AND NOT a.attisdropped"),
        {m_connection.Schema(), logTable});
    const bool keepsHistory = column->Next();
    column.reset();
    if (!keepsHistory)
        return {};
    const QString log = QuoteTable(logTable);
    const QString columns = QStringLiteral(
        "l.seq, pg_catalog.to_char(pg_catalog.timezone('UTC', l.changed_at), 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
        "l.changed_by, l.kind, CAST(l.old_values AS pg_catalog.text), CAST(l.new_values AS pg_catalog.text)");
    QString place;
    for (int i = 0; i < placeColumns; ++i)
        place += QStringLiteral(" AND (l.old_values OPERATOR(pg_catalog.->>) CAST(? AS pg_catalog.text)) "
                                "IS NOT DISTINCT FROM CAST(? AS pg_catalog.text)");
    HistoryReading reading;
    // The index on the key (and number) finds a record's entries among any
    // number of others.
    reading.record = QStringLiteral("SELECT %1 FROM %2 AS l WHERE l.\"key\" OPERATOR(pg_catalog.=) ? "
                                    "AND l.seq OPERATOR(pg_catalog.>) 0 AND (l.old_values IS NOT NULL OR l.new_values IS NOT NULL) "
                                    "ORDER BY l.seq DESC")
                         .arg(columns, log);
    reading.deleted =
        QStringLiteral("SELECT %1 FROM %2 AS l WHERE l.kind OPERATOR(pg_catalog.=) 'D' AND l.old_values IS NOT NULL%3 "
                       "AND l.seq OPERATOR(pg_catalog.=) (SELECT pg_catalog.max(n.seq) FROM %2 AS n "
                       "WHERE n.\"key\" OPERATOR(pg_catalog.=) l.\"key\") "
                       "AND NOT EXISTS (SELECT 1 FROM %4 AS t WHERE t.%5 OPERATOR(pg_catalog.=) l.\"key\") "
                       "ORDER BY l.seq DESC")
            .arg(columns, log, place, QuoteTable(table), quotedKey);
    return reading;
}

ChangeFollowing::CommitReading PostgresWatch::ChangeLogByCommit(const QString& logTable, const QString& table,
                                                                const QString& quotedKey, const QStringList& quotedFields)
{
    auto column = Look(
        QStringLiteral("SELECT CAST(a.attname AS pg_catalog.text) FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) a.attrelid "
                       "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
                       "WHERE n.nspname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name) "
                       "AND c.relname OPERATOR(pg_catalog.=) CAST(? AS pg_catalog.name) "
                       "AND a.attname OPERATOR(pg_catalog.=) ANY (ARRAY[CAST('xid' AS pg_catalog.name), "
                       "CAST('pruned' AS pg_catalog.name)]) AND NOT a.attisdropped"),
        {m_connection.Schema(), logTable});
    bool hasTransactions = false;
    bool listsPruned = false;  // a log made before prunings listed what they dropped has no list
    for (int found = 0; found < 2 && column->Next(); ++found)
        (column->Value(0).toString() == u"xid" ? hasTransactions : listsPruned) = true;
    column.reset();
    if (!hasTransactions)
        return {};
    const QString schema = PostgresStatementText::QuoteName(m_connection.Schema()) + u'.';
    const QString log = schema + PostgresStatementText::QuoteName(logTable);
    const QString on = schema + PostgresStatementText::QuoteName(table);
    QString fields;
    for (const QString& field : quotedFields)
        fields += QStringLiteral(", t.") + field;
    const QString now = QStringLiteral(
        "(SELECT pg_catalog.pg_current_snapshot() AS now, (SELECT pg_catalog.max(s.seq) FROM %1 AS s) AS last) AS r")
                            .arg(log);
    const QString seen = QStringLiteral("CAST(r.now AS pg_catalog.text), "
                                        "CAST(CAST(pg_catalog.pg_snapshot_xmin(r.now) AS pg_catalog.text) AS pg_catalog.int8), r.last");
    const QString before = QStringLiteral("CAST(CAST(? AS pg_catalog.text) AS pg_catalog.pg_snapshot)");
    CommitReading reading;
    reading.baseline = QStringLiteral("SELECT %1 FROM %2").arg(seen, now);
    // A pruning's newest dropped transaction that the previous snapshot
    // had not seen ended, or 0 when it had seen them all (read them all):
    // by its list where it has one, else its newest dropped at all.
    const QString prunedUnseen =
        listsPruned ? QStringLiteral("CASE WHEN l.pruned IS NULL THEN CAST(CAST(l.below AS pg_catalog.text) AS pg_catalog.int8) "
                                     "ELSE COALESCE((SELECT CAST(CAST(pg_catalog.max(p.x) AS pg_catalog.text) AS pg_catalog.int8) "
                                     "FROM pg_catalog.unnest(l.pruned) AS p(x) "
                                     "WHERE NOT pg_catalog.pg_visible_in_snapshot(p.x, %1)), CAST(0 AS pg_catalog.int8)) END")
                          .arg(before)
                    : QStringLiteral("CAST(CAST(l.below AS pg_catalog.text) AS pg_catalog.int8)");
    // The index on xid keeps it to the transactions since the oldest one
    // the previous snapshot saw running; the snapshot is the statement's
    // own, so that what it says was seen is exactly what was read. Each
    // entry's record is looked up by its key (a LIMIT keeps the planner
    // from scanning the whole table to join it).
    reading.window =
        QStringLiteral("SELECT l.seq, l.kind, l.\"key\", t.%1%2, %8, %3 "
                       "FROM %4 LEFT JOIN LATERAL (SELECT e.seq, e.kind, e.\"key\", e.below%9 FROM %5 AS e "
                       "WHERE e.xid OPERATOR(pg_catalog.>=) pg_catalog.pg_snapshot_xmin(%7) "
                       "AND NOT pg_catalog.pg_visible_in_snapshot(e.xid, %7) "
                       "AND pg_catalog.pg_visible_in_snapshot(e.xid, r.now)) AS l ON true "
                       "LEFT JOIN LATERAL (SELECT * FROM %6 AS c WHERE c.%1 OPERATOR(pg_catalog.=) l.\"key\" LIMIT 1) AS t ON true "
                       "ORDER BY l.seq")
            .arg(quotedKey, fields, seen, now, log, on, before, prunedUnseen,
                 listsPruned ? QStringLiteral(", e.pruned") : QString());
    reading.windowSnapshots = listsPruned ? 3 : 2;
    return reading;
}
