#pragma once

#include <QHash>
#include "app/TreeFind.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTimer;
class TTreeNode;
class TTreeNodes;

// The companies of the tree (its nodes that carry a record) that a typed
// text finds: the text occurs in the company's caption or in an ancestor's
// (its city's, its country's), case and accents aside, or the text is a
// whole number and the company's record has that key. Matches are in the
// tree's order.
//
// A count folds the captions of the countries and cities in the tree (a
// matching one takes all its companies), then reads the captions of the
// other cities' companies in place, folding them as it goes (TextFolding), a
// few cities per turn of the event loop, so that typing never waits for it.
// Nothing is copied: a company found is marked on its node with the number
// of the count (TTreeNode::Mark), and the count keeps only how many matches
// lie below each country and city, so a jump passes over the groups that
// hold none. A text that holds the last counted one (a letter typed on)
// reads only what that count found, and where that count had not read yet
// (the letter came before it finished), what it would have read; the
// threads of a turn read a level in pieces side by side. A new text, or any change of the tree's
// nodes (the user's posts, other users' changes, a reload), starts the count
// again.
class CustomerFind : public TreeFind {
    Q_OBJECT
public:
    // select makes a match the tree's selection (GoTo).
    CustomerFind(TTreeNodes& nodes, std::function<void(TTreeNode*)> select, QObject* parent = nullptr);
    ~CustomerFind() override;

    // As TreeFind says.
    void SetText(const QString& text) override;
    QString Text() const override { return m_text; }
    bool IsCounted() const override { return m_text.isEmpty() || (!m_stale && m_pendingGroups.empty()); }
    void FinishCount() override;
    int Count() const override { return IsCounted() ? m_count : -1; }
    bool GoTo(TTreeNode* from, bool forward, bool inclusive) override;
    int PositionOf(const TTreeNode* node) override;

    // How long one turn of counting may take, for every find (12 ms; tests
    // set 0, one group a turn, to see what happens between turns).
    static void SetTurnMs(int ms);

private:
    // NextMatch walks the tree with Step, First and IsMatch.
    friend class TreeFind;
    void Restart();
    void CountSome(int budgetMs);
    void Turn(int budgetMs);
    void TreeChanged();
    std::vector<std::pair<TTreeNode*, bool>> VisitLevel(const std::vector<std::pair<TTreeNode*, bool>>& level);
    // n more matches directly below group (the roots when nullptr).
    void AddMatches(const TTreeNode* group, int n);
    // Marks the matching companies among the children of group from begin
    // to end; returns how many. Only marks nodes: pieces of a level may be
    // read on several threads at once.
    int Scan(const TTreeNode* group, size_t begin, size_t end) const;
    struct ScanPiece {
        const TTreeNode* group;
        size_t begin;
        size_t end;
        int matches;
    };
    // Threads a turn reads captions on, and the pieces a level is read in.
    static constexpr size_t kScanThreads = 8;
    static constexpr size_t kScanPiece = 16384;
    bool CaptionMatches(const TTreeNode* node) const;
    bool KeyMatches(const TTreeNode* node) const;
    bool IsMatch(const TTreeNode* node) const;
    // Matches in node's subtree, node included.
    int MatchesIn(const TTreeNode* node) const;
    // The next node in the tree's order (backwards: the previous one),
    // passing over the subtrees without matches.
    TTreeNode* Step(TTreeNode* node, bool forward) const;
    TTreeNode* First(bool forward) const;

    TTreeNodes& m_nodes;
    std::function<void(TTreeNode*)> m_select;
    QString m_text;
    QString m_folded;
    std::optional<qint64> m_number;
    // The number this count marks its companies with; numbers are never
    // used twice in the program, so another find's marks are never taken
    // for this one's.
    quint32 m_pass = 0;
    // Groups (nodes with children) and whether their own caption or an
    // ancestor's holds the text; the matches below each group (its own not
    // counted); groups whose companies are still to be counted.
    QHash<const TTreeNode*, bool> m_groupMatches;
    QHash<const TTreeNode*, int> m_matchesBelow;
    std::vector<TTreeNode*> m_pendingGroups;
    // How long reading one child took a thread, by the last steps: how many
    // groups the time left in a turn allows.
    double m_nsPerChild = 50;
    static constexpr size_t kFirstStepChildren = 32768;
    size_t m_stepChildren = kFirstStepChildren;  // read by the last step
    int m_count = 0;
    // How the count under way reads each group's companies: every one
    // (kReadAll, a group it has no rule for), none (kNoneFound: the count it
    // narrows found none there), or only those marked with that pass or a
    // later one (what the count it narrows found there).
    static constexpr quint32 kReadAll = 0;
    static constexpr quint32 kNoneFound = ~0u;
    QHash<const TTreeNode*, quint32> m_rules;
    // Whether the next text may narrow this count (the tree has not changed
    // since it began, its text is no number), and the text it counts.
    bool m_narrowable = false;
    QString m_countedFolded;
    // The tree or the text changed since the count was started.
    bool m_stale = false;
    QTimer* m_turn = nullptr;
};
