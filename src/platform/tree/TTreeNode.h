#pragma once

#include "platform/tree/CaptionStore.h"
#include "platform/tree/ChildList.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

class CaptionIndex;
class TTreeNodes;

// One node of a TTreeNodes tree: a caption, a data reference the owner of the
// tree attaches (an invalid QVariant when there is none), a state image index
// and an ordered list of children that it owns. Nodes are created and deleted
// only through their TTreeNodes, which keeps the item model's notifications
// right.
class TTreeNode {
public:
    ~TTreeNode();
    // Nodes come from a pool of their own (NodePool).
    static void* operator new(size_t size);
    static void operator delete(void* node, size_t size);
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;

    // Captions live in the tree's caption store; Text gives a copy of its
    // own, which may outlive the tree, TextView the caption in place: Latin-1
    // where every character fits in a byte, else UTF-16 (see CaptionStore).
    QString Text() const { return TextView().toString(); }
    QAnyStringView TextView() const
    {
        const qsizetype size = m_shortSize == kLongCaption ? LongCaptionSize() : m_shortSize;
        if (m_latin1)
            return QLatin1StringView(static_cast<const char*>(m_chars), size);
        return QStringView(static_cast<const char16_t*>(m_chars), size);
    }
    void SetText(const QString& text);

    QVariant Data() const;
    // Whether the data reference is the whole number whole (without making
    // a QVariant: a million of these are asked in one go).
    bool DataIs(qint64 whole) const
    {
        qint64 own = 0;
        return DataAsWhole(own) && own == whole;
    }
    bool HasData() const { return m_dataKind != kNoData; }
    // Whether the data reference is a whole number kept in the node (an Int
    // or a LongLong), and which.
    bool DataAsWhole(qint64& whole) const
    {
        if (m_dataKind == kIntData || m_dataKind == kLongLongData) {
            whole = m_whole;
            return true;
        }
        return m_dataKind == kFarData && FarDataAsWhole(whole);
    }
    void SetData(const QVariant& data);

    // 0 (or less) shows no state image; n shows image n of the state images.
    int StateIndex() const { return m_stateIndex; }
    void SetStateIndex(int index);

    // A number a visit of the tree may leave on a node and read back: a
    // search marks the nodes it found with the number of its pass, so what a
    // million nodes matched costs no memory beside them. The tree itself
    // never reads it; a new node carries 0.
    quint32 Mark() const { return m_mark; }
    void SetMark(quint32 mark) const { m_mark = mark; }

    // Number of ancestors: roots have level 0.
    int Level() const;

    TTreeNodes* Owner() const;
    TTreeNode* Parent() const;  // nullptr for a root
    int Index() const;  // position among its siblings
    bool HasChildren() const { return m_level && !m_level->children.empty(); }
    int Count() const { return m_level ? static_cast<int>(m_level->children.size()) : 0; }
    TTreeNode* Item(int index) const;  // child at index, nullptr when out of range
    // How many nodes below this one carry a data reference; kept as nodes
    // come and go, so asking costs the same in any tree.
    int DataCount() const { return m_level ? m_level->dataCount : 0; }
    // The children as they lie, without sorting a level nobody has looked at
    // yet: for visits that need every child but no order.
    const ChildList<TTreeNode*>& ChildrenAsTheyLie() const { return Children(); }
    TTreeNode* GetFirstChild() const;
    TTreeNode* GetLastChild() const;
    TTreeNode* GetNextSibling() const;
    TTreeNode* GetPrevSibling() const;
    // The next node in pre-order (first child, else next sibling, else the
    // next sibling of the nearest ancestor that has one).
    TTreeNode* GetNext() const;

    // The first child whose caption equals text exactly, in the children's
    // present order. Average O(1) on large levels.
    TTreeNode* FindChild(const QString& text) const;

    // Sorts the children by caption order; with recurse, every level below too.
    void AlphaSort(bool recurse = false);
    // Deletes this node with its subtree. The node is gone afterwards.
    void Delete();

private:
    friend class TTreeNodes;

    TTreeNode(TTreeNodes* owner, TTreeNode* parent, QAnyStringView keptText, const QVariant& data);

    // A load makes its nodes in slots of the pool that it took itself.
    static void* operator new(size_t, void* slot) noexcept { return slot; }
    static void operator delete(void*, void*) noexcept {}

    bool IsHiddenRoot() const { return m_parent == nullptr; }
    void Renumber(int from, int to = -1);  // rows from..to (to the end when -1)
    // The position of child among this node's children, correcting the
    // child's remembered row when removals or moves have shifted it.
    int RowOf(const TTreeNode* child) const;
    // A child left this node at row: the ones after it moved up by one, but
    // keep their remembered rows until asked (renumbering a level of 100,000
    // children for every removal would make removals cost the level's size).
    void ChildRemovedAt(int row);
    // The child at from moved to to, the ones between one row towards from;
    // a long way is left to the same correction as removals.
    void ChildMoved(int from, int to);
    void IndexChild(TTreeNode* child) const;
    // FindChild by halves in a level in caption order; nothing when the
    // level is in no such order.
    std::optional<TTreeNode*> FindInOrder(const QString& text) const;
    // Before child stops being one of this node's children under caption.
    void UnindexChild(TTreeNode* child, QAnyStringView caption) const;
    int SubtreeSize() const;

    // What only a node with children needs; most nodes of a large tree are
    // leaves, and they carry none of it.
    struct ChildLevel {
        ChildLevel() = default;
        ChildLevel(const ChildLevel&) = delete;
        ChildLevel& operator=(const ChildLevel&) = delete;
        ~ChildLevel();
        // Owned: plain pointers, so that removing one from a level of
        // 100,000 moves the others (those on its shorter side) with one
        // memmove.
        ChildList<TTreeNode*> children;
        // Leading children known to stand in caption order, and the caption
        // order generation that was measured against.
        int sortedCount = 0;
        int sortedGeneration = 0;
        // Caption -> the first child with that caption in the present order;
        // built on the first lookup in a level large enough to need it, then
        // kept up to date. Sorting never reorders children of exactly equal
        // captions, so only adding, removing and renaming can change which
        // one is first.
        std::unique_ptr<CaptionIndex> captionIndex;
        // Children whose caption an earlier sibling already has.
        int duplicateCaptions = 0;
        // Nodes at every depth below that carry a data reference.
        int dataCount = 0;
        // How far any child's remembered row may be from its true row: the
        // removals and long moves since the children were last numbered.
        int rowDrift = 0;
        // The children are in no particular order and nothing outside has
        // seen their order yet (no child position or index was handed out):
        // they are sorted, silently, when first looked at. A large load
        // leaves most levels so, and only levels someone looks at are ever
        // sorted.
        bool orderUnseen = false;
        // The tree, on its hidden root only.
        TTreeNodes* owner = nullptr;
    };
    // The level of children, made on first need.
    ChildLevel& EnsureChildLevel() const;
    // The children, without making a level for a leaf.
    const ChildList<TTreeNode*>& Children() const;

    void StoreData(const QVariant& data);
    // This node's subtree gained (or lost, when negative) nodes with data:
    // every ancestor's count follows.
    void AddToAncestorDataCounts(int delta) const;
    void DropData();
    void StoreCaption(QAnyStringView kept);
    void DropCaption();
    qsizetype LongCaptionSize() const;
    bool FarDataAsWhole(qint64& whole) const;

    // The fields pack into 40 bytes: a large tree is ten million of them.
    // What rarely occurs lies outside the node, in a table of its own (see
    // TTreeNode.cpp): data that is no whole number of 32 bits, and the size
    // of a caption of kLongCaption characters or more.
    TTreeNode* m_parent;  // the tree's hidden root for a root node
    const void* m_chars;  // the caption, in the tree's caption store
    mutable std::unique_ptr<ChildLevel> m_level;
    // The row last known; the true row is at most the parent's rowDrift away
    // from it (see RowOf).
    mutable int m_row = 0;
    mutable quint32 m_mark = 0;  // see Mark
    qint32 m_whole = 0;  // the data reference, when a whole number of 32 bits
    static constexpr quint16 kLongCaption = (1u << 13) - 1;
    quint16 m_shortSize : 13;  // of the caption, kLongCaption if longer: the size lies apart
    quint16 m_latin1 : 1;      // the caption's form (CaptionStore)
    enum : quint16 { kNoData, kIntData, kLongLongData, kFarData };
    quint16 m_dataKind : 2;
    qint16 m_stateIndex = -1;
    // Sorts children that are still in unseen order; every accessor that
    // tells a child's position calls it first.
    void RevealOrder() const;
};
