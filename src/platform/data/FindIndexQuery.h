#pragma once

#include "platform/data/FindIndexSchema.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class DatabaseDriver;

// The find in the database, for a tree too large to hold: the records
// whose path captions (root first) hold a text, case and accents aside
// (TextFolding), or, for a whole number, the record with that key; asked
// of the table's find index (FindIndexSchema) a level at a time.
//
//   FindIndexQuery find(driver, "customer", {"Country", "City", "Company"});
//   if (!find.UnavailableReason().isEmpty()) ...
//   find.Count("ros");                      // every match
//   find.Groups("ros", {});                 // the roots that hold matches, with their counts
//   find.Groups("ros", {"France", "Paris"}); // Paris's matching companies with their keys
//
// Names are found in the table's columns without regard to case. Every
// value is bound; names are quoted by the driver. The driver is the
// caller's and stays open while the query is used; one query at a time.
// The query sets what its finds need for the connection's session (on a
// server, a work_mem that keeps their bitmaps exact): a connection of its
// own suits it best.
class FindIndexQuery {
public:
    // keyColumn: the record's key, as the tree's bookmarks hold it; empty:
    // the table's one-column primary key.
    FindIndexQuery(DatabaseDriver& driver, const QString& table, const QStringList& pathColumns,
                   const QString& keyColumn = {});
    ~FindIndexQuery();

    // Adds the find index to the table of the alias (tableName as TTable
    // takes it, "CUSTOMER.DB"), in one transaction; over one there already
    // it brings it up to date. An administrator's step. Raises
    // EDatabaseError; returns what it did.
    static QString Install(const QString& alias, const QString& tableName, const QStringList& pathColumns,
                           const QString& keyColumn = {});

    // Why the find cannot run in the database ("the find is unavailable
    // because ..."), or "" when it can.
    QString UnavailableReason();

    struct Group {
        QString caption;
        qint64 count = 0;  // matches below it (1 for a record)
        QVariant key;      // a record's key, at the last level
    };
    // How many records the text finds.
    qint64 Count(const QString& text);
    // The groups one level below path (its first path.size() captions) that
    // hold matches, in no order; below the last group level, the matching
    // records with their keys.
    QList<Group> Groups(const QString& text, const QStringList& path);
    // Folds up to limit of the records other programs wrote into the index,
    // where the connection may write; returns how many still wait.
    qint64 CatchUp(qint64 limit);

private:
    struct Record {
        QStringList captions;
        QVariant key;
    };
    struct Text {
        QString folded;
        std::optional<qint64> number;
        bool shortText = false;
    };
    static Text Read(const QString& text);
    QVariantList Patterns(const Text& text) const;
    // The session as the text's queries want it.
    void Prepare(const Text& text);
    bool Holds(const Record& record, const Text& text) const;
    // The records the index does not hold yet, and the one with the number.
    QList<Record> Pending();
    std::optional<Record> KeyRecord(qint64 key);

    DatabaseDriver& m_driver;
    std::unique_ptr<FindIndexSchema> m_schema;
    QString m_problem;  // why the table cannot have an index at all
    std::optional<bool> m_preparedShort;
};
