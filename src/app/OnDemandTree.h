#pragma once

#include "platform/application/TStringList.h"

#include <QHash>
#include <QObject>
#include <QVariantList>
#include <memory>
#include <optional>

class LevelCounts;
class TTable;
class TTreeNode;
class TTreeNodes;
class TableLevels;
struct TRecordChange;

// The customer tree of a table too large to read whole: the countries are
// read at open, a country's cities when it is first opened, a city's
// companies when it is first opened, each level through the table's index on
// (Country, City, Company) and put in caption order as the whole-table tree
// puts it. A node read so has all its children; one not read yet has none,
// and the tree reads it before anything looks into it (the view's expand,
// AddTreePath), so that the form's own handlers work on it unchanged.
// Captions are the fields' texts: a NULL and an empty text make one node, as
// in the whole-table tree; a leaf shared by several records carries the
// smallest key of them.
class OnDemandTree : public QObject {
    Q_OBJECT
public:
    // Above this many records, by the database's estimate, a table is read
    // on demand unless its alias says tree=whole.
    static constexpr qint64 kOnDemandFrom = 5'000'000;

    // The on-demand tree of table shown in tree, or nothing where the table
    // is read whole: as its alias says (tree=), else by its size. whyWhole:
    // why a table that would be read on demand is read whole (it lacks the
    // index), for the title; empty otherwise.
    static std::unique_ptr<OnDemandTree> For(TTable& table, TTreeNodes& tree, QString& whyWhole, QObject* parent);
    ~OnDemandTree() override;

    // Reads the countries into the empty tree, and the first country's
    // first city; returns the first company (nullptr for an empty table).
    TTreeNode* Open();
    // Reads every level that is read now again, as the database holds it.
    void Reload();
    // Reads the levels on path that are not read yet, as opening each would.
    void ReadAlong(const TStringList& path);
    // Whether path goes into a node whose children are not read: a record
    // there is not in the tree until that node is opened.
    bool GoesIntoUnread(const TStringList& path) const;
    // A country's or a city's number of companies for its tooltip: exact
    // where its companies are read or counted, else "about".
    QString Describe(const TTreeNode& node) const;
    // Other users' changes, or the window's own, touched the records under
    // these countries (all of them when a change's old place is unknown):
    // their counts are made again.
    void Recount(const QStringList& countries, bool everywhere);
    // A record moved from one path to another (empty: none): see LevelCounts::Moved.
    void Moved(const TStringList& from, const TStringList& to);
    // Where another user's change found the record (its path; empty: it
    // was not there, the round inserted it), as the change log's old values
    // say; nullopt where they do not (a log that keeps no history, an entry
    // pruned since). Asks the database: for a record the tree does not hold.
    std::optional<TStringList> PlaceBefore(const TRecordChange& change) const;
    LevelCounts& Counts() const { return *m_counts; }

signals:
    // Records changed (the window's own posts and deletes, other users'
    // changes followed): what was asked of the table may be told otherwise now.
    void TableChanged();

private:
    OnDemandTree(TTable& table, TTreeNodes& tree, std::unique_ptr<TableLevels> levels, QObject* parent);

    void ReadChildren(TTreeNode& node);
    // The stored values a path of captions stands for: as read, where the
    // level was read (a caption may stand for values that read as it: NULL
    // and the empty text, bytes that are not UTF-8), else an empty caption
    // stands for NULL and the empty text, any other for itself.
    QList<QVariantList> Prefixes(const TStringList& captions) const;
    // A stored value of a level as its field reads it.
    QString CaptionOf(int level, const QVariant& value) const;
    // Reads the countries as roots (the tree empty).
    void ReadRoots();
    // A node read and found empty (another user took its last record) goes
    // once the present event is done, with the ancestors it leaves empty.
    void DropLater(TTreeNode& node);

    TTable& m_table;
    TTreeNodes& m_tree;
    std::unique_ptr<TableLevels> m_levels;
    std::unique_ptr<LevelCounts> m_counts;
    QVariantList m_rootValues;
    // The stored values each country and city read stands for, by its path.
    QHash<TStringList, QList<QVariantList>> m_prefixes;
    qint64 m_estimate = 0;
};
