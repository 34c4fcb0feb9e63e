#pragma once

#include "app/FindIndex.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;
class TTreeNode;
class TTreeView;

// The companies of the tree (its nodes that carry a record) that a typed
// text finds: the text occurs in the company's caption or in an ancestor's
// (its city's, its country's), case and accents aside, or the text is a
// whole number and the company's record has that key. Matches are in the
// tree's order.
//
// A count folds the captions of the countries and cities in the tree (a
// matching one takes all its companies), then looks through the folded
// captions of the other cities' companies (FindIndex, made when the find is
// first used), a few cities per turn of the event loop, so that typing never
// waits for it. A new text, or any change of the tree's nodes (the user's
// posts, other users' changes, a reload), starts the count again. What it
// keeps per city (its matching companies) lets a jump pass over the cities
// that hold none.
class CustomerFind : public QObject {
    Q_OBJECT
public:
    explicit CustomerFind(TTreeView& tree, QObject* parent = nullptr);
    ~CustomerFind() override;

    // Starts making the index of the companies' captions in turns, so that
    // the first text typed finds it made.
    void Prepare();
    bool IsPrepared() const { return m_index.IsBuilt(); }
    // Starts counting the matches of text.
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    // Whether the count of the present text and tree is done.
    bool IsCounted() const
    {
        return m_text.isEmpty() || (m_index.IsBuilt() && !m_stale && m_pendingGroups.empty());
    }
    // Runs the count to its end now.
    void FinishCount();
    // The matches, once counted (-1 before).
    int Count() const { return IsCounted() ? m_count : -1; }
    // Selects the next (forward) or previous match in the tree's order from
    // the tree's selection, round from the end to the start; with inclusive
    // the selection itself may be the one. Returns whether there was one.
    bool GoTo(bool forward, bool inclusive);
    // Where the selected node stands among the matches (1 for the first), 0
    // when it is none of them.
    int PositionOfSelected();

    // How long one turn of counting may take.
    static constexpr int kTurnMs = 12;

signals:
    // The count of the present text and tree is done (see Count).
    void Counted();

private:
    void Restart();
    void CountSome(int budgetMs);
    void Turn(int budgetMs);
    void TreeChanged();
    void Visit(TTreeNode* group, bool ancestorMatched);
    // n more matches directly below group (the roots when nullptr).
    void AddMatches(const TTreeNode* group, int n);
    // The matching companies of one city's group in the index.
    std::vector<const TTreeNode*> Scan(const FindIndex::Group* group) const;
    bool CaptionMatches(const TTreeNode* node) const;
    bool KeyMatches(const TTreeNode* node) const;
    bool IsMatch(const TTreeNode* node) const;
    // Matches in node's subtree, node included.
    int MatchesIn(const TTreeNode* node) const;
    // The next node in the tree's order (backwards: the previous one),
    // passing over the subtrees without matches.
    TTreeNode* Step(TTreeNode* node, bool forward) const;
    TTreeNode* First(bool forward) const;

    TTreeView& m_tree;
    QString m_text;
    QString m_folded;
    std::string m_needle;  // m_folded in UTF-8, as the index keeps captions
    std::optional<qint64> m_number;
    // Groups (nodes with children) and whether their own caption or an
    // ancestor's holds the text; the matches below each group (its own not
    // counted); groups whose companies are still to be counted.
    QHash<const TTreeNode*, bool> m_groupMatches;
    QHash<const TTreeNode*, int> m_matchesBelow;
    // The matching companies of the cities counted through the index,
    // ordered by address (for IsMatch).
    std::unordered_map<const TTreeNode*, std::vector<const TTreeNode*>> m_matchedCompanies;
    FindIndex m_index;
    std::vector<TTreeNode*> m_pendingGroups;
    int m_count = 0;
    // The tree or the text changed since the count was started.
    bool m_stale = false;
    QTimer* m_turn = nullptr;
};
