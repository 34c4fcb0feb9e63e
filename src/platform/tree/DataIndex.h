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
// in a table of 32-bit node numbers alone, open addressing with linear
// probing: a probe reads the key from the node. A node's number names the
// 4 MiB stretch of memory it lies in (by a small list of the stretches the
// index has met) and its place there: nodes are 8-byte aligned slots of the
// node pool, a few hundred stretches hold ten million of them. A million
// keys cost about 5 MB, half what pointers cost.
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

    // A node's number in the table (0: none fits it, see m_unnumbered), and
    // the node of a number; 0 is the empty slot.
    quint32 NumberOf(const TTreeNode* node);
    TTreeNode* NodeOf(quint32 number) const
    {
        if (!number)
            return nullptr;
        const quintptr stretch = m_stretches[(number >> kPlaceBits) - 1];
        return reinterpret_cast<TTreeNode*>((stretch << kStretchBits) | (quintptr(number & kPlaceMask) << kAlignBits));
    }
    static constexpr int kAlignBits = 3;
    static constexpr int kStretchBits = 22;
    static constexpr int kPlaceBits = kStretchBits - kAlignBits;
    static constexpr quint32 kPlaceMask = (1u << kPlaceBits) - 1;
    static constexpr size_t kMostStretches = (size_t(1) << (32 - kPlaceBits)) - 1;

    // From calloc: a large table's pages come zeroed from the system, so
    // making it writes nothing (zeroing 10 MB of fresh pages at once took a
    // turn of 40 ms); they are touched as the index is filled.
    struct FreeSlots {
        void operator()(quint32* table) const;
    };
    using Slots = std::unique_ptr<quint32[], FreeSlots>;
    Slots m_slots;
    // The stretches met, by number - 1, and the number of each.
    std::vector<quintptr> m_stretches;
    QHash<quintptr, quint32> m_stretchNumbers;
    quintptr m_lastStretch = ~quintptr(0);
    quint32 m_lastStretchNumber = 0;
    // Whole-number keys of nodes no number fits (a node outside the pool's
    // alignment, or more stretches than a number can name): rare, kept apart.
    QHash<qint64, TTreeNode*> m_unnumbered;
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
