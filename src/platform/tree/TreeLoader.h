#pragma once

#include "platform/application/TStringList.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/tree/CaptionStore.h"
#include "platform/tree/NodePool.h"
#include "platform/tree/TTreeNodes.h"

#include <QHash>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Loads a whole path tree from many paths of one length at once: the tree
// that adding each path in turn would give (its missing nodes appended, the
// leaf carrying the path's data, every node with state image level + 1)
// followed by one recursive sort, but without looking a leaf up by its
// caption, handing the finished tree to the views as one reset, and leaving
// each level of leaves to be sorted by the tree when it is first looked at.
// Equal leaves are found by sorting each level in code-unit order on worker
// threads, so a window stays responsive. A large load also places its paths
// on a thread of its own while the caller reads the next ones.
//
// When several paths are equal, the leaf carries the smallest of their data
// where those are whole numbers (int, qlonglong), so such paths may come in
// any order; other data must come in the order that decides which one a
// shared leaf keeps: the leaf carries the data of the first.
// Captions that the caption order holds equal but that differ (they are
// separate nodes) stand in code-unit order among themselves.
//
// One loader loads one tree: Add every path, then StartSort (optional) and
// Build.
class DataIndex;

class TreeLoader {
public:
    explicit TreeLoader(int depth);
    ~TreeLoader();
    TreeLoader(const TreeLoader&) = delete;
    TreeLoader& operator=(const TreeLoader&) = delete;

    int Depth() const { return m_depth; }
    // Paths taken so far.
    qsizetype Count() const { return m_taken; }
    // path must have Depth() elements. Not after StartSort.
    void Add(const TStringList& path, const QVariant& data);
    // A caption as read: its text, or the bytes a database stores it as,
    // which the placing thread reads as QString::fromUtf8 reads them (the
    // reader spends no time on decoding).
    struct Caption {
        QStringView text;
        QByteArrayView stored;
        bool isStored = false;
    };
    // The same from captions: path points to Depth() of them, copied here.
    void Add(const Caption* path, const QVariant& data);

    // Whether the nodes come with the tree's key index (TTreeNodes::FindData)
    // made beside them: a tree built again to replace one that is shown,
    // whose records are looked up at once. Before StartSort.
    void SetMakeDataIndex(bool make) { m_makeDataIndex = make; }

    // Finds the equal leaves of every parent on worker threads, then makes
    // the nodes there, away from any tree; SortDone tells, without waiting,
    // whether they have finished.
    void StartSort();
    bool SortDone() const;
    // Sorts (waiting for StartSort's threads) and replaces the nodes of tree
    // by the paths added, with state images (level + 1) on every node, in one
    // reset. The nodes are made already: the tree only takes them.
    void Build(TTreeNodes& tree);

private:
    // A leaf as small as it goes: a million of them are held at once.
    struct Leaf {
        enum Kind : quint32 { kOtherData, kIntData, kLongLongData };
        const void* caption;  // in m_captions
        quint32 size;         // and form (CaptionStore::View)
        quint32 parent : 29;  // position of its parent group in m_leafParents
        quint32 dataKind : 2;  // Int or LongLong: whole holds the value; else whole indexes m_otherData
        quint32 dropped : 1;  // an earlier leaf has its caption under the same parent
        quint32 hash;    // of the caption
        quint32 slot;    // once sorted: where its node will stand, a position among the leaves
        qint64 whole;
        quint64 rough;   // a rough caption order, made while the caption is at hand
    };
    static constexpr quint32 kMostLeafParents = 1u << 29;
    // Each leaf waits in the slot its node will take.
    static_assert(sizeof(Leaf) <= NodePool::kSlotSize && alignof(Leaf) <= alignof(NodePool::Slot));
    struct Group;
    // Groups by a hash, open addressing, at most half full: a probe compares
    // hashes side by side and reaches further only where they agree (rows in
    // no particular order look up a country and a city each). An Entry has a
    // hash and a group, nullptr in an empty place.
    template <class Entry>
    struct HashTable {
        std::vector<Entry> entries;
        size_t count = 0;

        template <class Same>
        Group* Find(quint32 hash, Same&& same) const;
        void Add(const Entry& entry);
    };
    struct CaptionEntry {
        quint32 hash = 0;
        Group* group = nullptr;
    };
    static constexpr quint32 kNotStored = ~0u;
    struct Group {
        QString caption;
        HashTable<CaptionEntry> byCaption;           // inner levels: the child groups by their caption
        std::vector<std::unique_ptr<Group>> groups;  // inner levels: the child groups, as first met
        quint32 leafParent = 0;                      // the level above the leaves: position in m_leafParents
        quint32 id = 0;                              // the root's is 0
        // The bytes a stored caption of this group came as, in
        // m_storedGroups (kNotStored if none did).
        quint32 storedOffset = kNotStored;
        quint32 storedSize = 0;
    };
    // The inner groups by their parent and the bytes their caption came as
    // (UTF-8, undecoded): one table for every level, the bytes side by side,
    // so that a country or a city read as stored is found without decoding
    // it and without reaching into the groups, which lie all over memory. A
    // group keeps the first bytes it came as; other bytes that read as its
    // caption find it by its text.
    struct StoredGroups {
        struct Entry {
            quint32 hash = 0;
            quint32 parent = 0;  // the parent group's id
            quint32 offset = 0;  // in bytes
            quint32 size = 0;
            Group* group = nullptr;
        };
        HashTable<Entry> table;
        std::vector<char> bytes;

        static quint32 Hash(quint32 parent, QByteArrayView caption);
        Group* Find(quint32 parent, QByteArrayView caption, quint32 hash) const;
        void Add(quint32 parent, QByteArrayView caption, quint32 hash, Group* group);
        bool Holds(const Group& group, QByteArrayView caption) const;
    };
    class BatchPath;
    struct Range {
        quint32 begin = 0;  // in m_order
        quint32 end = 0;    // after sorting: the end of the leaves kept
    };

    // Paths taken but not placed yet, in the order taken.
    struct Batch {
        // The captions side by side, Depth() captions to a path: characters,
        // or the bytes they are stored as. Copying them costs no allocation,
        // and the table may reuse its strings for the next record.
        std::vector<QChar> characters;
        std::vector<char> stored;
        // Where each caption ends, in characters or (kStoredEnd set) in stored.
        std::vector<quint32> ends;
        std::vector<QVariant> data;
    };
    static constexpr quint32 kStoredEnd = 0x80000000u;
    void StartBatch();
    static constexpr size_t kBatchPaths = 4096;
    static constexpr size_t kBatchesQueued = 4;

    void Place(BatchPath& path, const QVariant& data);
    void PlaceBatch(const Batch& batch);
    void HandOver();
    void PlaceQueued();
    // Every path taken placed, the placing thread ended.
    void FinishPlacing();
    Group& GroupOf(BatchPath& path);
    void SortRange(Range& range);
    QVariant DataOf(const Leaf& leaf) const;
    static QAnyStringView CaptionOf(const Leaf& leaf) { return CaptionStore::View(leaf.caption, leaf.size); }
    void SortShare(size_t share, size_t shares);
    void SortAll();
    void JoinSort();
    // On the last sorting thread: every leaf to the slot of its node, and
    // the nodes made there under m_loadRoot.
    void Assemble();
    void MoveLeavesToSlots();
    // The inner levels, in caption order; the nodes that take leaves go to
    // m_parentNodes.
    void CreateGroups(TTreeNode* parent, Group& group, int level);
    NodePool::Slot& SlotAt(qsizetype i) const
    {
        return m_leafBlocks[size_t(i / kLeavesPerBlock)][size_t(i % kLeavesPerBlock)];
    }
    Leaf& LeafAt(qsizetype i) const { return *reinterpret_cast<Leaf*>(&SlotAt(i)); }
    void ReleaseLeafBlocks();

    int m_depth;
    qsizetype m_taken = 0;
    Batch m_batch;
    // Handed to m_placer; it alone touches what paths are placed into until
    // FinishPlacing.
    std::deque<Batch> m_queued;
    std::vector<Batch> m_placed;  // emptied, with their memory, for the next batches
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    bool m_noMoreBatches = false;
    std::thread m_placer;
    Group m_root;
    // The leaves, each in a slot where a node can stand: first as added,
    // then moved to the slot of their node (see Build), and finally turned
    // into that node in place, so the tree costs no memory beyond them.
    // 10 MiB of slots: whole pages of 2 MiB (see NodePool::TakeRun).
    static constexpr qsizetype kLeavesPerBlock = 262144;
    static_assert(kLeavesPerBlock * NodePool::kSlotSize % (2 << 20) == 0);
    std::vector<NodePool::Slot*> m_leafBlocks;  // runs of the pool's slots
    qsizetype m_count = 0;
    std::vector<TTreeNode*> m_parentNodes;  // by position in m_leafParents
    std::unique_ptr<CaptionStore> m_captions = std::make_unique<CaptionStore>();  // of the leaves
    std::vector<QVariant> m_otherData;  // data that is no whole number
    // Every group whose children are leaves, and its leaves in m_order:
    // first as added, then sorted with duplicates dropped.
    std::vector<Group*> m_leafParents;
    std::vector<Range> m_ranges;
    std::vector<quint32> m_order;
    // The groups of the previous path: consecutive paths often share them.
    std::vector<Group*> m_lastPath;
    StoredGroups m_storedGroups;
    quint32 m_groupCount = 1;  // the root
    std::vector<std::thread> m_sorters;  // SortAll's
    // What Assemble makes: the nodes, their count, the levels left in no
    // particular order, and what went wrong (raised again by Build).
    // Captions are put in order by an order of the loader's own, of the
    // locale in effect at StartSort: a collator is not shared between threads.
    std::unique_ptr<CaptionOrder> m_captionOrder;
    int m_orderGeneration = 0;
    std::unique_ptr<TTreeNode> m_loadRoot;
    bool m_makeDataIndex = false;
    std::unique_ptr<DataIndex> m_dataIndex;
    int m_nodeCount = 0;
    std::vector<TTreeNode*> m_unseenLevels;
    std::exception_ptr m_assembleError;
    std::atomic<bool> m_assembled{false};
    std::atomic<bool> m_cancel{false};
    bool m_sorted = false;
};
