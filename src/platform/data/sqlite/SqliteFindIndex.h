#pragma once

#include "platform/data/FindIndexSchema.h"

class FindShortCounts;

// A table's find index in an SQLite file: an FTS5 table with the trigram
// tokenizer, <TABLE>_FIND (rowid: the table's rowid), holding each record's
// path captions folded as TextFolding folds them (case_sensitive 1: the
// folding is this program's alone, the tokenizer adds none of its own).
//
// SQLite has no function in its core that folds accents, and the file's
// triggers may call none that only this program defines (another
// program's writes would fail), nor write a virtual table at all where the
// connection does not trust the file's schema (as this program's own does
// not). So the triggers only note the rowid of each record written in
// <TABLE>_FIND_PENDING, by whatever program; this program folds the
// records noted into the index (CatchUp) whenever it may write, and until
// then finds them by reading them from the table (PendingSql).
//
// A text of one or two characters has no trigram to look up: beside the
// index, <TABLE>_FIND_SHORT holds for each such text how many of the
// index's entries hold it (FindShortCounts), changed as the program changes
// the entries, in the same transaction; its row "" says the counts are
// kept (an index the program filled before, or beside which the SQL file
// made the table, has none until the install counts them; until then the
// entries are read). A count is the table's, less the entries of the
// records that wait which hold the text, plus those records as they are.
//
// Reading a full-text table runs its module's code on what the file keeps
// for it, which the file's maker may have crafted: the index is read only
// in a file no one but the user may write (Missing says so otherwise), and
// the install and the check at open refuse objects of these names that are
// not exactly what the install makes (a table, view or trigger another
// program left there).
class SqliteFindIndex : public FindIndexSchema {
public:
    explicit SqliteFindIndex(const Table& table);

    QStringList Install(DatabaseDriver& driver) override;
    bool IsInstalled(DatabaseDriver& driver) override;
    void AfterInstall(DatabaseDriver& driver, bool wasInstalled) override;
    QString Missing(DatabaseDriver& driver) override;

    QVariantList Patterns(const QString& folded) const override;
    QVariantList CountPatterns(const QString& folded) const override;
    QString CountSql(qsizetype length) const override;
    QString GroupsSql(int depth, qsizetype length) const override;
    QString KeyRecordSql() const override;
    QString PendingSql() const override;
    qint64 CatchUp(DatabaseDriver& driver, qint64 limit) override;

    // How many characters of a text the index looks up.
    static constexpr int kLookedUp = 6;
    // The index's table and the table of records waiting to be folded.
    static QString IndexName(const QString& table);
    static QString PendingName(const QString& table);
    // The table of how many entries hold each text of one or two
    // characters; its row "" says the counts are kept.
    static QString ShortName(const QString& table);

private:
    // Each object's CREATE statement as the schema keeps it.
    struct Object {
        QString type;
        QString name;
        QString sql;
    };
    QList<Object> Objects() const;
    // A statement that fails (a CHECK) unless every object of these names
    // is exactly one of Objects(), and no trigger but ours is on them.
    QStringList CheckStatements() const;
    QString From(qsizetype length) const;
    QString Condition(qsizetype length) const;
    QString Quote(const QString& name) const;
    bool ShortCountsKept(DatabaseDriver& driver) const;
    void CountShortTexts(DatabaseDriver& driver);
    void AddShortCounts(DatabaseDriver& driver, const FindShortCounts& changes) const;

    Table m_table;
};
