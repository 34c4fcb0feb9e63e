#pragma once

#include "platform/tree/CaptionStore.h"
#include "platform/tree/NodePool.h"
#include "platform/tree/TTreeNode.h"

#include <QAbstractItemModel>
#include <QCollatorSortKey>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// The nodes of a tree: an ordered list of roots, each owning its children.
// It works on its own, without any widget, and is the item model a TTreeView
// shows. Changes are reported to views one node at a time; BeginUpdate and
// EndUpdate only tell the views to stop and resume redrawing.

class DataIndex;

class TTreeNodes : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { StateIndexRole = Qt::UserRole + 1 };

    explicit TTreeNodes(QObject* parent = nullptr);
    ~TTreeNodes() override;

    TTreeNode* GetFirstNode() const;          // the first root, nullptr when empty
    int Count() const { return m_count; }     // all nodes at every level
    int RootCount() const;
    // The roots as they lie (see TTreeNode::ChildrenAsTheyLie).
    const ChildList<TTreeNode*>& RootsAsTheyLie() const { return m_root->ChildrenAsTheyLie(); }
    // The node at a pre-order position counting every node, expanded or not.
    // Raises ETreeViewError "Invalid index" when there is none.
    TTreeNode* Item(int index) const;
    TTreeNode* FindRoot(const QString& text) const;
    // The node whose data reference equals data (a record's key), nullptr
    // when none. The index behind it is built on the first call, one walk of
    // the tree, and kept up to date from then on.
    TTreeNode* FindData(const QVariant& data) const;

    // Appends a node as the last child of parent, or as the last root when
    // parent is nullptr. Raises ETreeViewError "Unable to insert an item"
    // when parent belongs to another tree or the level is full.
    TTreeNode* AddChild(TTreeNode* parent, const QString& text);
    TTreeNode* AddChildObject(TTreeNode* parent, const QString& text, const QVariant& data);

    void Delete(TTreeNode* node);
    void Clear();

    // Replaces the whole tree at once: BeginLoad removes every node, then the
    // caller appends the new ones with AddChild/AddChildObject, the children
    // of each parent in caption order, and EndLoad announces the new tree to
    // the views as one reset. Every level counts as sorted afterwards, but
    // for those marked with LeaveUnsorted: their children came in no
    // particular order (with no two captions equal), and each such level is
    // sorted when its order is first looked at, by a view or through a node.
    // captions: where the load's captions are kept (AddLoadedChild); the
    // tree keeps it until its nodes are gone.
    void BeginLoad(std::unique_ptr<CaptionStore> captions = nullptr);
    // During a load: AddChildObject with a caption of the load's caption
    // store, shown in place.
    TTreeNode* AddLoadedChild(TTreeNode* parent, QAnyStringView text, const QVariant& data);
    void EndLoad();
    void LeaveUnsorted(TTreeNode* parent);
    // During a load: room for count children of parent (the roots when nullptr).
    void ReserveChildren(TTreeNode* parent, int count);
    bool IsLoading() const { return m_loading; }
    // Levels a load left unsorted are sorted a few at a time while the
    // program has nothing else to do, so that the first look at a large
    // level, or a burst of changes all over the tree, finds it sorted; then
    // the data index (FindData) is made, a few levels a turn, so that the
    // first look-up does not wait for it. Off unless asked for.
    void SetPrepareWhenIdle(bool prepare);
    // Levels still waiting for their first sort.
    int UnseenLevels() const { return int(m_unseen.size()); }
    // Whether work while idle (SetPrepareWhenIdle) is still to be done.
    bool IdleWorkLeft() const;
    // How long one turn of work while idle may take, for every tree (8 ms;
    // tests shorten it to see what happens between turns).
    static void SetIdleSliceMs(int ms);

    // Children read on demand: a node may stand for children that are not
    // read yet. It has none until they are, shows an expander meanwhile
    // (hasChildren, MayHaveChildren), and its children are read once,
    // through OnReadChildren, the first time anyone asks to look into it
    // (ReadChildren; a view does before expanding it: canFetchMore and
    // fetchMore). Deleting the node forgets it.
    void SetChildrenUnread(TTreeNode* node, bool unread);
    bool ChildrenUnread(const TTreeNode* node) const { return !m_unread.isEmpty() && m_unread.contains(node); }
    // Whether node has children, or children not read yet.
    bool MayHaveChildren(const TTreeNode* node) const { return node->HasChildren() || ChildrenUnread(node); }
    // Reads node's children when they are unread (true then). An error of
    // OnReadChildren leaves them unread, to be tried again.
    bool ReadChildren(TTreeNode* node);
    std::function<void(TTreeNode& Node)> OnReadChildren;
    struct NewChild {
        QString text;
        QVariant data;
        int stateIndex = -1;
    };
    // Adds children to a node that has none (the roots when nullptr, an
    // empty tree), put in caption order (captions the order holds equal in
    // code-unit order), announced to the views as one insertion.
    void AddSortedChildren(TTreeNode* parent, std::vector<NewChild> children);

    // Sorts the roots by caption; with recurse, every level of the tree.
    void AlphaSort(bool recurse = false);
    // Sorts the children of parent (the roots when nullptr).
    void SortChildren(TTreeNode* parent, bool recurse);

    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const { return m_updateCount > 0; }

    // BeginUpdate now, EndUpdate when the scope ends, also when an error
    // leaves it: the tree never stays frozen.
    class UpdateScope {
    public:
        explicit UpdateScope(TTreeNodes& nodes) : m_nodes(nodes) { m_nodes.BeginUpdate(); }
        ~UpdateScope() { m_nodes.EndUpdate(); }
        UpdateScope(const UpdateScope&) = delete;
        UpdateScope& operator=(const UpdateScope&) = delete;

    private:
        TTreeNodes& m_nodes;
    };

    // What a node's tooltip and accessible description say, asked when
    // shown; nothing when unset or empty.
    std::function<QString(const TTreeNode& Node)> OnDescribe;

    QModelIndex IndexOf(const TTreeNode* node) const;
    TTreeNode* NodeAt(const QModelIndex& index) const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // Redrawing should stop (true) or resume (false): the outermost
    // BeginUpdate and EndUpdate.
    void UpdatingChanged(bool updating);

private:
    friend class TTreeNode;
    // It keeps what it reads in the very slots its nodes will take.
    friend class TreeLoader;

    TTreeNode* Container(TTreeNode* parent) const { return parent ? parent : m_root.get(); }
    void NodeTextChanged(TTreeNode* node);
    void NodeDataChanging(TTreeNode* node, bool added);
    void NodeChanged(TTreeNode* node, int role);
    void SortLevel(TTreeNode* container);
    void SortSubtree(TTreeNode* container);
    void InsertTailInOrder(TTreeNode* container);
    void FullSort(TTreeNode* container, bool tiesByCodeUnits = false);
    void SortUnseen(TTreeNode* container);
    void DropAllNodes();
    void PrepareWhileIdle();
    using KeyedChildren = std::vector<std::pair<QCollatorSortKey, TTreeNode*>>;
    // Puts the children of container in the order of keyed, which holds
    // each of them with its collation key.
    void SortByKeys(TTreeNode* container, KeyedChildren& keyed, bool tiesByCodeUnits);
    // Puts container's children in the order of keyed, sorted already.
    void TakeKeyedOrder(TTreeNode* container, const KeyedChildren& keyed);
    // Puts container's children in the order of sorted.
    void TakeOrder(TTreeNode* container, const std::vector<TTreeNode*>& sorted);
    // After either: rows renumbered, the level sorted in today's order.
    static void MarkSorted(TTreeNode* container);
    struct IdleSortJob;
    // The size from which a level's collation keys are made over several
    // idle turns.
    static constexpr int kIdleSortInOneGo = 4096;
    // Works on job's sort until it is done (true) or the clock passes budgetMs.
    static bool SortInSlices(IdleSortJob& job, const QElapsedTimer& clock, int budgetMs);
    // AddLoadedChild, the node made in slot, a slot of the pool the loader
    // took (see NodePool).
    TTreeNode* AddLoadedChildInSlot(TTreeNode* parent, QAnyStringView text, const QVariant& data, NodePool::Slot* slot);
    // A load may put its nodes together away from any tree, on a thread of
    // its own, under a root of its own: its children come in caption order
    // (generation: of the caption order they are in), unless the level is
    // marked unseen afterwards (MarkLoadedUnseen). TakeLoad, between
    // BeginLoad and EndLoad, makes that root's children the roots of this
    // tree without touching the nodes below them; unseen: the levels marked;
    static std::unique_ptr<TTreeNode> NewLoadRoot();
    static TTreeNode* AddToLoadRoot(TTreeNode* container, QAnyStringView keptText, const QVariant& data,
                                    NodePool::Slot* slot, int generation, int stateIndex);
    static bool MarkLoadedUnseen(TTreeNode* container);
    static void ReserveLoaded(TTreeNode* container, size_t count);
    // index: of root's nodes, made with them, or none.
    void TakeLoad(std::unique_ptr<TTreeNode> root, int count, const std::vector<TTreeNode*>& unseen,
                  std::unique_ptr<DataIndex> index);
    // kept: text is in the caption store already. slot: where to make the
    // node, else the pool chooses.
    TTreeNode* AddNode(TTreeNode* parent, QAnyStringView text, bool kept, const QVariant& data,
                       NodePool::Slot* slot = nullptr);
    // A copy of text in the caption store, for a node to show.
    QAnyStringView KeepCaption(QAnyStringView text) { return m_captions->KeepCompact(text); }
    // Visits node and every node below it, in the children's present order
    // (without sorting a level nobody has looked at).
    template <typename Visit>
    static void ForEachInSubtree(TTreeNode* node, const Visit& visit);
    void RemapPersistentIndexes();

    std::unique_ptr<TTreeNode> m_root;  // hidden: its children are the roots
    int m_count = 0;
    // Levels whose order nobody has seen yet (see LeaveUnsorted).
    QSet<TTreeNode*> m_unseen;
    // Nodes whose children are not read yet (SetChildrenUnread).
    QSet<const TTreeNode*> m_unread;
    QTimer* m_idleWork = nullptr;
    // A level too large to sort in one idle turn: its collation keys are
    // made over several turns, then it is sorted in runs and the runs merged,
    // a few of them a turn.
    // A large level sorted over many turns: runs sorted by collation keys,
    // made a run at a time, then merged pairwise by comparing captions, so
    // that no more than a run's keys are ever kept (a key for each of a
    // city's 100,000 companies would take more memory than the city).
    struct IdleSortJob {
        TTreeNode* level = nullptr;
        int generation = 0;  // of the caption order the level is sorted in
        std::vector<TTreeNode*> nodes;   // the level's children, in sorted runs
        std::vector<TTreeNode*> merged;  // this merge pass's output so far
        size_t runsSortedTo = 0;  // nodes before it are in sorted runs
        size_t mergeWidth = 0;    // of the runs merged now, in pairs
        size_t pairStart = 0;     // where the pair of runs being merged starts
        size_t left = 0;          // next of the pair's left run to merge
        size_t right = 0;         // next of the pair's right run to merge
    };
    std::unique_ptr<IdleSortJob> m_idleSortJob;
    // Every node's caption: the last load's, then those added or changed
    // since (a removed node's caption stays until the next load).
    std::unique_ptr<CaptionStore> m_captions = std::make_unique<CaptionStore>();
    mutable std::unique_ptr<DataIndex> m_dataIndex;
    // A large tree replaced by a load is deleted on this thread, beside the
    // window's work: ten million nodes take a second to give back.
    std::thread m_dropper;
    int m_updateCount = 0;
    bool m_loading = false;
};

// The whole tree as one line: captions in their present order, children in
// braces, e.g. "France{Paris{Alpha,Beta}},Spain{Madrid{Gamma}}". For tests
// and diagnostics; it puts every level it prints in caption order.
QString TreeLine(const TTreeNodes& tree);
