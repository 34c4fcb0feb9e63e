#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <memory>
#include <vector>

class TTreeNode;

// Data reference -> the node that carries it, for a tree whose nodes carry
// distinct data (record keys): whole-number data by value, other data by its
// text. A node added with data already indexed leaves the first one found.
//
// Whole numbers (a table's keys: nearly every node of a large tree) are kept
// in a table of node pointers alone, open addressing with linear probing:
// a probe reads the key from the node. A million keys cost about 11 MB,
// where a hash of key and pointer pairs cost more than twice that.
//
// The index reads the tree it is made for in steps (Fill), level by level,
// so that a large tree is read in turns of the event loop; nodes added,
// removed or changed meanwhile are told to it as for a full index.
class DataIndex {
public:
    // An index of the nodes below root (a tree's hidden root), of which
    // there are about count; nothing is read until Fill.
    DataIndex(const TTreeNode* root, qsizetype count);
    ~DataIndex();
    DataIndex(const DataIndex&) = delete;
    DataIndex& operator=(const DataIndex&) = delete;

    // Reads more of the tree, for about budgetMs (to the end when negative).
    // Returns whether all of it is read.
    bool Fill(int budgetMs);
    bool IsFilled() const { return m_unread.empty() && m_largeLevel.empty(); }
    // The nodes read moved under another hidden root (a load made apart
    // from its tree, then taken by it).
    void SetRoot(const TTreeNode* root)
    {
        std::replace(m_unread.begin(), m_unread.end(), m_root, root);
        if (m_largeLevelParent == m_root)
            m_largeLevelParent = root;
        m_root = root;
    }

    // Finds only what is read (see IsFilled).
    TTreeNode* Find(const QVariant& data) const;
    void Add(TTreeNode* node);
    // Forgets node where it is indexed (its data still as indexed), and as a
    // level still to be read.
    void Remove(TTreeNode* node);

private:
    static bool IsWhole(const QVariant& data, qint64& value);
    static bool WholeOf(const TTreeNode* node, qint64& value);
    static QString Text(const QVariant& data);

    size_t Home(qint64 key) const;
    size_t Next(size_t slot) const { return slot + 1 == m_capacity ? 0 : slot + 1; }
    // The slot of key's node, or of the empty slot where it would go.
    size_t SlotOf(qint64 key) const;
    void Rehash(size_t capacity);
    void RemoveAt(size_t hole);
    // Indexes node, and keeps its children to be read.
    void Read(TTreeNode* node);

    // From calloc: a large table's pages come zeroed from the system, so
    // making it writes nothing (zeroing 10 MB of fresh pages at once took a
    // turn of 40 ms); they are touched as the index is filled.
    struct FreeSlots {
        void operator()(TTreeNode** table) const;
    };
    using Slots = std::unique_ptr<TTreeNode*[], FreeSlots>;
    Slots m_slots;
    size_t m_capacity = 0;
    size_t m_used = 0;
    QHash<QString, TTreeNode*> m_other;
    const TTreeNode* m_root;
    // Nodes whose children are still to be read.
    std::vector<const TTreeNode*> m_unread;
    // A level too large to read in one turn: its children as they were when
    // its reading began (those added since are indexed as they come, those
    // removed are taken out), read up to m_largeLevelReadTo.
    const TTreeNode* m_largeLevelParent = nullptr;
    std::vector<TTreeNode*> m_largeLevel;
    size_t m_largeLevelReadTo = 0;
};
