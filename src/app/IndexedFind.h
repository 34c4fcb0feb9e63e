#pragma once

#include <QHash>
#include "app/TreeFind.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class FindWorker;
class TTreeNode;
class TTreeNodes;

// The find of a tree too large to hold, run in the database through the
// table's find index (FindIndexQuery), with CustomerFind's shape and its
// matches in the same order: the companies whose caption or an ancestor's
// holds the text, case and accents aside, or whose key the text is.
//
// The count runs on a connection of its own, on a thread of its own: the
// window never waits for it. A text typed while a count runs stops that
// count (the connection's interrupter) and starts its own, so that a slow
// count (a text of one or two letters, which no trigram index serves) never
// holds up the next. Jumps ask for the matches a level at a time in the
// tree's caption order, as they walk: the countries that hold matches with
// their counts, then a country's cities, then a city's companies with their
// keys; they wait for the count first, as CustomerFind's do.
//
// The tree may hold only the levels read so far: readChildren is called
// before the find walks into a node whose children may not be read yet (a
// no-op where the whole tree is there). Levels: 0 countries, 1 cities, 2
// companies.
class IndexedFind : public TreeFind {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(TTreeNode*)> select;
        std::function<void(TTreeNode*)> readChildren;
    };
    // alias and table as TTable takes them ("DBDEMOS", "CUSTOMER.DB").
    IndexedFind(TTreeNodes& nodes, Hooks hooks, const QString& alias, const QString& table, QObject* parent = nullptr);
    ~IndexedFind() override;

    // Why the find cannot run in the database ("" when it can); known once
    // the connection is made (WaitUntilReady).
    QString UnavailableReason();

    // As TreeFind says; FinishCount waits for the count's connection.
    void SetText(const QString& text) override;
    QString Text() const override { return m_text; }
    bool IsCounted() const override { return m_text.isEmpty() || m_count >= 0; }
    void FinishCount() override;
    int Count() const override { return IsCounted() ? int(m_text.isEmpty() ? 0 : m_count) : -1; }
    bool GoTo(TTreeNode* from, bool forward, bool inclusive) override;
    int PositionOf(const TTreeNode* node) override;
    // The table changed (a post, another user's change followed): the count
    // and the matches known are asked again. Called by itself when nodes are
    // removed or the tree is reset; the owner calls it after a change that
    // only adds nodes.
    void TableChanged();

private:
    // NextMatch walks the tree with Step, First and IsMatch.
    friend class TreeFind;
    void TakeCount(quint64 generation, qint64 count);
    // Matches below a country or a city (by its captions), and whether a
    // company is one.
    qint64 MatchesBelow(const TTreeNode* node);
    bool IsMatch(const TTreeNode* node);
    qint64 MatchesIn(const TTreeNode* node);
    QStringList PathOf(const TTreeNode* node) const;
    struct Level {
        QHash<QString, qint64> counts;  // groups by caption
        QHash<QString, QString> keys;   // records: caption -> key as text
    };
    const Level& LevelBelow(const QStringList& path);
    TTreeNode* First(bool forward);
    TTreeNode* Step(TTreeNode* node, bool forward);
    TTreeNode* Last(TTreeNode* node);

    TTreeNodes& m_nodes;
    Hooks m_hooks;
    std::unique_ptr<FindWorker> m_worker;
    QString m_text;
    quint64 m_generation = 0;
    qint64 m_count = -1;
    QHash<QString, Level> m_levels;  // by the path's captions joined
};
