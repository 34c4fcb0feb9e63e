#include "platform/data/TTable.h"

#include "platform/application/EventErrorReport.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/ChangeLogHistory.h"
#include "platform/data/ChangeWatcher.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"

// Following other users' commits, and the history the change log keeps.

void TTable::SetFollowChanges(bool follow)
{
    if (follow == m_followChanges)
        return;
    m_followChanges = follow;
    if (!follow)
        m_watcher.reset();
    else if (Active())
        StartWatching();
}

void TTable::SetFollowIntervals(const TFollowIntervals& intervals)
{
    m_followIntervals = intervals;
    if (m_watcher)
        m_watcher->SetIntervals(intervals);
}

bool TTable::HasChangeLog() const
{
    return m_watcher && m_watcher->HasLog();
}

void TTable::CheckForChanges()
{
    if (m_watcher)
        m_watcher->Poll();
}

QString TTable::SlowFollowingReason() const
{
    return m_watcher ? m_slowFollowingReason : QString();
}

void TTable::StartWatching()
{
    std::optional<ChangeLog> log;
    QString logTable;
    m_slowFollowingReason.clear();
    try {
        logTable = ChangeLog::FindLogTable(m_driver->TableNames(), m_table);
        ChangeFollowing* following = m_driver->Following();
        if (following && KeyColumns().size() == 1 && !logTable.isEmpty()) {
            const QStringList& columns = m_statements.QuotedColumns();
            ChangeLog reading(*m_driver, *following, logTable, m_table, m_statements.QuotedTable(),
                              columns[KeyColumns().first()], columns.mid(0, Fields().size()));
            if (following->CommitsOutOfOrder() && !reading.BySnapshot())
                qCWarning(lcFollow).noquote()
                    << "The change log of table" << m_table
                    << "is of an earlier version, read by number: a change whose writer commits after a newer "
                       "one may be missed. Install it again (customer-tree --install-change-log or "
                       "sql/postgres-change-log.sql); its entries are kept.";
            // A log this user may not read (a server's rights) is no log.
            reading.ReadRange(*m_driver);
            log = reading;
        }
    } catch (const EDatabaseError& error) {
        // Unreadable catalogue or log: follow without a log, and say why
        // where the user sees it (a log is there, so it was meant to be used).
        qCInfo(lcFollow).noquote() << "Following table" << m_table << "without its change log:" << error.Message();
        if (!logTable.isEmpty())
            m_slowFollowingReason = error.GetReason() == EDatabaseError::Reason::ReadOnly
                ? QStringLiteral("no right to read %1").arg(logTable)
                : QStringLiteral("%1 cannot be read: %2").arg(logTable, error.Message());
    }
    m_watcher = std::make_unique<ChangeWatcher>(
        *m_driver, m_table, log, [this](const TTableChanges& changes) { ReportExternalChanges(changes); },
        m_followIntervals, this);
}

void TTable::ReportExternalChanges(const TTableChanges& changes)
{
    // A connection made again (what was committed meanwhile is reported as
    // a change) may have lost its encryption.
    if (const QString warning = TransportWarning(); warning != m_transportWarning) {
        m_transportWarning = warning;
        emit TransportChanged();
    }
    if (!OnExternalChanges)
        return;
    // Called from the event loop: nothing may escape to it.
    try {
        OnExternalChanges(this, changes);
    } catch (...) {
        EventErrorReport::Current(this);
    }
}

ChangeLogHistory TTable::History() const
{
    if (!Active() || !m_driver)
        DatabaseError(QStringLiteral("The table is not open"));
    const QString log = ChangeLog::FindLogTable(m_driver->TableNames(), m_table);
    if (log.isEmpty())
        DatabaseError(QStringLiteral("Table %1 has no change log, so no history of its records is kept").arg(m_table));
    if (KeyColumns().size() != 1)
        DatabaseError(QStringLiteral("Table %1 has no one-column key; its history cannot be read").arg(m_table));
    return ChangeLogHistory(*m_driver, log, m_table, m_statements.QuotedColumns()[KeyColumns().first()]);
}
