#pragma once

#include "platform/application/TStringList.h"
#include "platform/tree/TTreeNodes.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

// Builds a whole path tree from many paths of one length at once: the tree
// AddTreePath would give for each path in turn (SortParent false) followed by
// one recursive sort, but without looking a leaf up by its caption, sorting
// each level once with precomputed collation keys, and handing the finished
// tree to the views as one reset.
//
// Paths must come in the order that decides which one a shared leaf keeps:
// when several paths are equal, the leaf carries the data of the first.
// Captions that the caption order holds equal but that differ (they are
// separate nodes) stand in code-unit order among themselves.
class TreeBuilder {
public:
    explicit TreeBuilder(int depth);
    ~TreeBuilder();
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    int Depth() const { return m_depth; }
    // Paths taken so far.
    qsizetype Count() const { return m_count; }
    // path must have Depth() elements.
    void Add(const TStringList& path, const QVariant& data);

    // Sorts the leaves of the next few parents, for about budgetMs
    // milliseconds; returns true once every level is sorted. Lets a caller
    // keep its window answering during a long build.
    bool Sort(int budgetMs);
    // Sorts what is left and replaces the nodes of tree by the paths added,
    // with state images (level + 1) on every node, in one reset.
    void Build(TTreeNodes& tree);

private:
    struct Leaf {
        QString caption;
        QVariant data;
    };
    struct Group {
        QString caption;
        QHash<QString, Group*> childIndex;           // inner levels: caption -> child group
        std::vector<std::unique_ptr<Group>> groups;  // inner levels: the child groups, as first met
        std::vector<Leaf> leaves;                    // the level above the leaves: as added
    };

    Group& GroupOf(const TStringList& path);
    static void SortLeaves(Group& parent);
    static void SortGroups(Group& parent);
    void Create(TTreeNodes& tree, TTreeNode* parent, Group& group, int level);

    int m_depth;
    qsizetype m_count = 0;
    Group m_root;
    // Every group whose children are leaves, and how many of them are sorted.
    std::vector<Group*> m_leafParents;
    size_t m_leafParentsSorted = 0;
    // The group of the previous path: consecutive paths often share it.
    TStringList m_lastPrefix;
    Group* m_lastGroup = nullptr;
};
