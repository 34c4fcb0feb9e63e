#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

class DatabaseDriver;

// What one kind of database says about a table's find index
// (DatabaseDriver::FindIndex): the statements that install it, the check
// that it is there as installed, and the queries FindIndexQuery asks. The
// index holds each record's path captions folded as TextFolding folds them;
// a text is looked for as a folded substring of any of them.
//
// The queries take the folded text as the values Patterns() makes of it,
// after a group's captions; the key alone. They give captions as the tree shows them (NULL as "").
class FindIndexSchema {
public:
    // The table and its columns as the catalogue spells them: the path
    // columns root first (three), and the one-column key.
    struct Table {
        QString name;
        QStringList pathColumns;
        QString keyColumn;
    };

    virtual ~FindIndexSchema() = default;

    // The statements that install the index, in one transaction; safe to
    // run over an index installed before. A driver may ask the database
    // (the table's number, where the trigram operators are).
    virtual QStringList Install(DatabaseDriver& driver) = 0;
    // Whether an index of this kind was there before Install.
    virtual bool IsInstalled(DatabaseDriver& driver) = 0;
    // After Install's statements, in the same transaction: what only the
    // program can do (fold the captions of the records), given whether the
    // index was there before.
    virtual void AfterInstall(DatabaseDriver& driver, bool wasInstalled)
    {
        Q_UNUSED(driver)
        Q_UNUSED(wasInstalled)
    }
    // Why the find cannot run in the database ("pg_trgm is not installed",
    // "CUSTOMER_FIND is not the find index this program installs"), or "".
    virtual QString Missing(DatabaseDriver& driver) = 0;

    // What the connection that finds sets for its session first.
    virtual QStringList SessionStatements() const { return {}; }
    // What the session sets before the queries of a text of this length,
    // where it differs from the last length's (short or not).
    virtual QStringList StatementsBefore(qsizetype length) const
    {
        Q_UNUSED(length)
        return {};
    }

    // Texts of fewer characters than this cannot be looked up in the index
    // (trigrams): they are looked for in every record.
    static constexpr int kShortestIndexed = 3;
    // The values the queries take for a folded text, in their order.
    virtual QVariantList Patterns(const QString& folded) const = 0;
    // The values CountSql takes, where they differ.
    virtual QVariantList CountPatterns(const QString& folded) const { return Patterns(folded); }
    // The queries by the folded text's length. One row: how many records
    // hold the text.
    virtual QString CountSql(qsizetype length) const = 0;
    // A row per group one level below the first depth path captions (0:
    // the roots), with the records below it that hold the text: (caption,
    // count); at the last level (depth 2) a row per record: (caption, key).
    virtual QString GroupsSql(int depth, qsizetype length) const = 0;
    // One row, the path captions of the record with the key, when there is.
    virtual QString KeyRecordSql() const = 0;
    // Records the index does not hold yet as they are (written by a program
    // that cannot fold them): a row each as (path captions..., key), found
    // apart and counted by the caller. Empty where the index is always up
    // to date (an index the database keeps itself).
    virtual QString PendingSql() const { return {}; }
    // Folds up to limit of the records that wait into the index, where the
    // connection may write; returns how many are left waiting.
    virtual qint64 CatchUp(DatabaseDriver& driver, qint64 limit)
    {
        Q_UNUSED(driver)
        Q_UNUSED(limit)
        return 0;
    }
};
