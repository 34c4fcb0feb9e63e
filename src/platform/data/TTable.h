#pragma once

#include "platform/data/TDataSet.h"
#include "platform/data/TFollowIntervals.h"
#include "platform/data/TTableChanges.h"
#include "platform/data/TableStatements.h"

#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>
#include <utility>

class ChangeLogHistory;
class ChangeWatcher;
class DatabaseDriver;
class RecordCursor;
class TableLevels;

class TTable;
using TTableChangesEvent = std::function<void(TTable* Table, const TTableChanges& Changes)>;

// A table of a database alias, in the order of IndexFieldNames.
//
// Records are walked with one forward-only ordered query: only the current
// row is in memory and its columns are converted when read. A record reached
// another way (a bookmark, a post, a delete) is read by its key, and the next
// Next() continues in index order from that record's key values (keyset
// navigation), so no position is ever counted and nothing is re-read per row.
//
// An open cursor keeps other writers out of an SQLite database, so it never
// outlives the event-loop turn that stepped it: back in the event loop the
// current row is read whole and the cursor closed (a walk in one loop
// streams undisturbed). A walk that reads the whole table a turn at a time
// (the tree build) may ask to keep its cursor across turns where that stops
// no writer (HoldWalk, FirstAsStored): each turn then goes on reading where
// the last stopped instead of looking the position up again.
//
// Posts and deletes each run in one transaction that first checks that the
// record is still as it was read; the table never overwrites a change made by
// someone else.
class TTable : public TDataSet {
    Q_OBJECT
public:
    explicit TTable(QObject* parent = nullptr);
    ~TTable() override;

    QString DatabaseName() const { return m_databaseName; }
    void SetDatabaseName(const QString& alias);  // only while closed
    QString TableName() const { return m_tableName; }
    void SetTableName(const QString& tableName);  // only while closed; a ".DB" extension is dropped
    // Field names separated by ';'. Ties are ordered by the primary key.
    QString IndexFieldNames() const { return m_indexFieldNames; }
    void SetIndexFieldNames(const QString& fieldNames);
    // Opens the table unmodifiable whatever the database allows.
    bool ReadOnly() const { return m_readOnly; }
    // The walk under way keeps its cursor across event-loop turns until it
    // ends or is closed, where an open cursor keeps no other user from
    // writing (a server); elsewhere this changes nothing.
    void HoldWalk();
    // First() of a walk for reading every record once, in no order: where
    // a walk may be held (see HoldWalk) the records come as the database
    // stores them, which spares a server reading its table in key order,
    // and the walk is held; elsewhere this is First() and HoldWalk(). Once
    // the walk is left (a bookmark, a post, another index), Next() goes on
    // in index order from the current record, as after any First().
    // fields: the fields the walk reads (their indexes; the key's are
    // added), so that the database sends no other column; empty: all. A
    // value of another field read on the walk reads its record whole by its
    // key, and the walk goes on from there in index order.
    void FirstAsStored(const QList<int>& fields = {});
    // Whether a bookmark is a whole number, in the order of the key: the key
    // is one integer column.
    bool BookmarksAreWholeNumbers() const;
    // How many records the table holds now (a query; the table must be open).
    qint64 RecordCount() const;
    // About as many: the database's own figure where it keeps one (a
    // server's statistics, read at once however large the table), else
    // RecordCount.
    qint64 EstimatedRecordCount() const;
    void SetReadOnly(bool readOnly);  // only while closed
    // The table read a level at a time (see TableLevels) through an index
    // that leads with these fields, root first (the table must be open, and
    // stay open while it is used). Nothing, with why worded for the user in
    // whyNot, where the table has no such index or no one-column key.
    // Raises EDatabaseError naming a field the table lacks.
    std::unique_ptr<TableLevels> Levels(const QStringList& fieldNames, QString& whyNot) const;
    // What the alias says of how the table is shown as a tree (tree=:
    // "on-demand", "whole", or empty); as of the last open.
    QString TreeSetting() const { return m_treeSetting; }
    // Why the open table takes no changes, worded for the user (a folder
    // that cannot be written, a damaged file, ...); empty while it takes them.
    QString ReadOnlyReason() const;
    // What others on the way to the database could read or change (a server
    // reached over TCP without TLS), worded for the user; empty when nothing.
    // Told again by TransportChanged when a connection made again differs.
    QString TransportWarning() const;

    // Following other users: while open, the table watches for their commits
    // (ChangeWatcher) and reports them through OnExternalChanges, from the
    // event loop. Its own posts and deletes are never reported as such, but
    // a record it wrote may come along with other users' changes.
    bool FollowChanges() const { return m_followChanges; }
    void SetFollowChanges(bool follow);
    // How often it looks; applies at once while following.
    TFollowIntervals FollowIntervals() const { return m_followIntervals; }
    void SetFollowIntervals(const TFollowIntervals& intervals);
    // Whether the table has a change log to learn from (else every report is
    // of the whole table). False while closed or not following.
    bool HasChangeLog() const;
    // The history its change log keeps of its records (the table must be
    // open, and stay open while it is used). Raises EDatabaseError where
    // the table has no change log or no one-column key.
    ChangeLogHistory History() const;
    // Why the table follows by reading itself whole although it has a change
    // log ("no right to read customer_changes"), worded for the user; empty
    // when it follows through the log, has none, or is not following.
    QString SlowFollowingReason() const;
    // Looks for other users' changes now rather than at the next tick.
    void CheckForChanges();
    // While a record is edited: how another user has changed it since it was
    // read (Changed or Deleted), nothing when it is stored as read or the
    // database cannot say now. Asks the database each time.
    std::optional<TRecordChangeKind> EditedRecordChange();
    // After a post refused because the connection was lost while it
    // committed: when the record is now stored as it was posted, the post
    // was saved after all, and the edit ends as a post does (AfterPost
    // included). False when it was not, or the database cannot say now.
    bool PostIfSavedMeanwhile();
    TTableChangesEvent OnExternalChanges;

signals:
    void TransportChanged();

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool InternalFirst() override;
    bool InternalNext() override;
    bool InternalGotoBookmark(const TBookmark& bookmark) override;
    TBookmark InternalGetBookmark() const override;
    const QVariant& InternalFieldValue(int index) const override;
    std::optional<QByteArrayView> InternalStoredText(int index) const override;
    bool InternalCanModify() const override { return m_modifiable; }
    void InternalBeginEdit() override;
    void InternalBeginInsert() override;
    void InternalPost(bool inserting, const QVector<QVariant>& values, const QVector<bool>& changed) override;
    void InternalCancelEdit() override;
    bool InternalDelete() override;

private:
    using Statement = TableStatements::Statement;

    const QList<int>& KeyColumns() const { return m_statements.KeyColumns(); }
    const QVariant& RowValue(int column) const;
    QList<int> ResolveIndex(const QString& fieldNames) const;
    QVariantList KeyOf(const QVector<QVariant>& row) const;
    QVariantList KeyOfBookmark(const TBookmark& bookmark) const;
    bool StepWalk();
    void ReleaseWalk();
    bool ReadRecord(const QVariantList& key);
    // What became of a post whose commit was sent but whose answer was lost.
    enum class PostOutcome { Unknown, Saved, NotSaved };
    PostOutcome CheckUnconfirmedPost();
    void Materialise();
    void CloseWalk();
    void ClearRow();
    void CheckKeys(bool inserting, const QVector<QVariant>& values, const QVector<bool>& changed);
    // Raises a driver's error worded for the user, with what was not done.
    // A damaged or vanished database file turns the table read-only: nothing
    // more is written to it.
    [[noreturn]] void Fail(const EDatabaseError& error, const QString& notDone);
    void StartWatching();
    void ReportExternalChanges(const TTableChanges& changes);

    QString m_databaseName;
    QString m_tableName;
    QString m_indexFieldNames;
    bool m_readOnly = false;
    QString m_treeSetting;

    std::unique_ptr<DatabaseDriver> m_driver;
    bool m_modifiable = false;
    bool m_opening = false;  // from InternalOpen to the end of the first InternalFirst
    QString m_readOnlyReason;
    QString m_transportWarning;  // as last told
    TableStatements m_statements;  // while open; ordered by the index fields, then the key columns
    QList<QList<int>> m_uniqueKeys;

    // The walk: a cursor on the current row, and the queries that continue
    // it once that cursor ends. Declared after the driver, so destroyed first.
    std::unique_ptr<RecordCursor> m_cursor;
    QList<Statement> m_pendingWalk;
    bool m_onCursor = false;
    bool m_releaseQueued = false;
    bool m_holdWalk = false;  // HoldWalk(): the cursor stays across turns
    bool m_firstAsStored = false;  // FirstAsStored() is under way
    // The fields FirstAsStored asks for (empty: all), and for the cursor it
    // opened, where each field stands in its rows (-1: not asked for);
    // empty when the cursor's rows are whole.
    QList<int> m_walkFields;
    QVector<int> m_cursorColumn;
    // The current row. On the cursor, a column is read when first asked
    // (m_rowStamp[c] == m_stamp); otherwise m_row holds the whole row.
    mutable QVector<QVariant> m_row;
    mutable QVector<quint64> m_rowStamp;
    quint64 m_stamp = 1;
    QVector<QVariant> m_originalRow;  // the row as read when the edit began
    // A post whose COMMIT went out but whose answer never came: it may be
    // saved. Kept, with what was posted, until the record is read again.
    struct UnconfirmedPost {
        QVariantList key;
        QVector<QVariant> values;
        QVector<bool> changed;
    };
    std::optional<UnconfirmedPost> m_unconfirmedPost;

    QString m_table;  // as the database names it
    bool m_followChanges = false;
    TFollowIntervals m_followIntervals;
    QString m_slowFollowingReason;
    std::unique_ptr<ChangeWatcher> m_watcher;  // while open and following
};
