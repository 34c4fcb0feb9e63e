#pragma once

#include <QObject>
#include <QSet>
#include <string>
#include <unordered_map>
#include <vector>

class TTreeNode;
class TTreeNodes;

// The companies' captions folded for finding (TextFolding), kept city by
// city side by side in one string per city, with the companies' nodes in the
// same order. The tree keeps its captions in the order the table was read,
// so a city's captions lie all over memory; read here, a million of them
// are a short sequential scan.
//
// Made a few cities per turn (BuildSome) once the find is first used, then
// kept in step with the tree's notifications: a company added is appended,
// one removed or renamed leaves a hole that is swept out when holes are half
// of a city. A reset of the tree makes it again.
class FindIndex : public QObject {
    Q_OBJECT
public:
    // The companies of one city (the node-carrying children of one node).
    struct Group {
        // nodes[i]'s caption is the i-th NUL-ended text; nullptr: a hole.
        std::vector<TTreeNode*> nodes;
        std::string text;
        int holes = 0;
    };

    explicit FindIndex(TTreeNodes& tree, QObject* parent = nullptr);
    ~FindIndex() override;

    // Starts making the index (nothing when made or being made).
    void Start();
    // Drops it, memory and all, until the next Start.
    void Drop();
    bool IsStarted() const { return m_started; }
    bool IsBuilt() const { return m_started && m_unbuilt.empty(); }
    // Makes more of it, for about budgetMs (to the end when negative).
    void BuildSome(int budgetMs);

    // The group of parent's node-carrying children; nullptr when it has none
    // (or the index is not made).
    const Group* GroupOf(const TTreeNode* parent) const;

private:
    void Inserted(TTreeNode* parent, int first, int last);
    void AboutToBeRemoved(TTreeNode* parent, int first, int last);
    void Renamed(TTreeNode* node);
    void Add(TTreeNode* parent, TTreeNode* node);
    void Remove(TTreeNode* parent, TTreeNode* node);
    void ForgetSubtree(TTreeNode* node);
    void IndexGroup(TTreeNode* parent);
    static void Sweep(Group& group);

    TTreeNodes& m_tree;
    bool m_started = false;
    std::unordered_map<const TTreeNode*, Group> m_groups;
    // Parents whose children are still to be read, and the same as a set.
    std::vector<TTreeNode*> m_unbuilt;
    QSet<const TTreeNode*> m_unbuiltSet;
};
