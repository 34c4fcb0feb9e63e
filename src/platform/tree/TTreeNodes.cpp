#include "platform/tree/TTreeNodes.h"

#include "platform/tree/CaptionIndex.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/tree/CaptionStore.h"
#include "platform/tree/DataIndex.h"
#include "platform/tree/ETreeViewError.h"
#include "platform/tree/OneLineCaption.h"

#include <QCollatorSortKey>
#include <algorithm>
#include <limits>
#include <utility>

namespace {
// A level with at most this many children out of place is sorted by binary
// insertion of each one (O(log n) comparisons); more take a full sort.
constexpr int kInsertionSortLimit = 8;
// From this size on a full sort compares precomputed collation keys.
constexpr int kSortKeyThreshold = 64;
} // namespace

// The hidden root has no parent and records this tree, which is how nodes find their owner. It is
// not counted in m_count.
TTreeNodes::TTreeNodes(QObject* parent)
    : QAbstractItemModel(parent)
    , m_root(new TTreeNode(this, nullptr, QStringView(), QVariant()))
{
}

TTreeNodes::~TTreeNodes()
{
    // The nodes go before the captions they show.
    m_root.reset();
    if (m_dropper.joinable())
        m_dropper.join();
}

TTreeNode* TTreeNodes::GetFirstNode() const
{
    return m_root->GetFirstChild();
}

int TTreeNodes::RootCount() const
{
    return m_root->Count();
}

// index is a position in pre-order over the whole tree: in A{B},C item 2 is C. The walk takes
// index steps and sorts the unseen levels it enters, so stepping with GetNext is cheaper for
// visiting many nodes.
TTreeNode* TTreeNodes::Item(int index) const
{
    if (index < 0 || index >= m_count)
        throw ETreeViewError(QStringLiteral("Invalid index"));
    TTreeNode* node = GetFirstNode();
    for (int i = 0; i < index && node; ++i)
        node = node->GetNext();
    if (!node)
        throw ETreeViewError(QStringLiteral("Invalid index"));
    return node;
}

TTreeNode* TTreeNodes::FindRoot(const QString& text) const
{
    return m_root->FindChild(text);
}

TTreeNode* TTreeNodes::FindData(const QVariant& data) const
{
    // Made in one go when idle work has not made it yet.
    if (!m_dataIndex)
        m_dataIndex = std::make_unique<DataIndex>(m_root.get(), m_count);
    // Idle work may have filled only part of the index; -1 lets Fill finish without a time limit.
    if (!m_dataIndex->IsFilled())
        m_dataIndex->Fill(-1);
    return m_dataIndex->Find(data);
}

// Visits the node before its children and takes them as they lie, so it sorts nothing. visit must
// not change the lists being walked.
template <typename Visit>
void TTreeNodes::ForEachInSubtree(TTreeNode* node, const Visit& visit)
{
    visit(node);
    for (const auto& child : node->Children())
        ForEachInSubtree(child, visit);
}

// SetData calls this twice, with added false before the change and true after it. Without an index
// there is nothing to keep, since one made later reads the tree as it then is.
void TTreeNodes::NodeDataChanging(TTreeNode* node, bool added)
{
    if (!m_dataIndex)
        return;
    if (added)
        m_dataIndex->Add(node);
    else
        m_dataIndex->Remove(node);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const QString& text)
{
    return AddChildObject(parent, text, QVariant());
}

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* parent, const QString& text, const QVariant& data)
{
    return AddNode(parent, text, false, data);
}

TTreeNode* TTreeNodes::AddNode(TTreeNode* parent, QAnyStringView text, bool kept, const QVariant& data,
                               NodePool::Slot* slot)
{
    TTreeNode* container = Container(parent);
    if (container->Owner() != this || container->Count() == std::numeric_limits<int>::max()
        || m_count == std::numeric_limits<int>::max())
        throw ETreeViewError(QStringLiteral("Unable to insert an item"));
    // Rows are about to be announced: from now on they keep their places.
    if (!m_loading)
        container->RevealOrder();

    const int row = container->Count();
    if (!m_loading)
        beginInsertRows(IndexOf(parent), row, row);
    const QAnyStringView caption = kept ? text : KeepCaption(text);
    auto node = std::unique_ptr<TTreeNode>(slot ? new (slot) TTreeNode(this, container, caption, data)
                                                : new TTreeNode(this, container, caption, data));
    TTreeNode* added = node.get();
    added->m_row = row;
    // An appended child joins the unsorted tail: the next sort places it.
    // (No comparison here: a build appends a million children unsorted.)
    // A load appends in caption order: the whole level is sorted.
    if (row == 0 || m_loading) {
        container->EnsureChildLevel().sortedCount = row + 1;
        container->EnsureChildLevel().sortedGeneration = CaptionOrder::Generation();
    }
    container->EnsureChildLevel().children.push_back(node.get());
    node.release();
    container->IndexChild(added);
    if (added->HasData())
        added->AddToAncestorDataCounts(1);
    if (m_dataIndex)
        m_dataIndex->Add(added);
    ++m_count;
    if (!m_loading)
        endInsertRows();
    return added;
}

void TTreeNodes::Delete(TTreeNode* node)
{
    if (!node || node->Owner() != this || node->IsHiddenRoot())
        return;
    TTreeNode* container = node->m_parent;
    container->RevealOrder();  // the row announced is the one removed
    const int row = container->RowOf(node);
    beginRemoveRows(IndexOf(node->Parent()), row, row);
    container->UnindexChild(node, node->TextView());
    if (m_dataIndex)
        ForEachInSubtree(node, [this](TTreeNode* gone) { m_dataIndex->Remove(gone); });
    if (!m_unread.isEmpty())
        ForEachInSubtree(node, [this](TTreeNode* gone) { m_unread.remove(gone); });
    if (!m_unseen.isEmpty()) {
        ForEachInSubtree(node, [this](TTreeNode* gone) {
            m_unseen.remove(gone);
            if (m_idleSortJob && m_idleSortJob->level == gone)
                m_idleSortJob.reset();  // its address may serve another node soon
        });
    }
    std::unique_ptr<TTreeNode> removed(container->EnsureChildLevel().children[static_cast<size_t>(row)]);
    container->EnsureChildLevel().children.erase(container->EnsureChildLevel().children.begin() + row);
    container->ChildRemovedAt(row);
    if (row < container->EnsureChildLevel().sortedCount)
        --container->EnsureChildLevel().sortedCount;
    m_count -= removed->SubtreeSize();
    if (const int removedData = removed->DataCount() + (removed->HasData() ? 1 : 0))
        removed->AddToAncestorDataCounts(-removedData);
    endRemoveRows();
    // Destroyed only now, so that nothing the views hold refers to it while
    // they are told about the removal.
    removed.reset();
}

void TTreeNodes::Clear()
{
    // An empty tree causes no reset, so views keep their state.
    if (m_count == 0)
        return;
    beginResetModel();
    DropAllNodes();
    endResetModel();
}

// Inside a reset of the model: every node goes.
void TTreeNodes::DropAllNodes()
{
    // A tree this large takes long enough to give back that the window
    // would stop answering: it goes on a thread of its own, with the captions
    // it shows and its index. The one before it is gone first, so that no
    // more than one old tree is ever held.
    constexpr int kDropBesideFrom = 100'000;
    m_unread.clear();
    ChildList<TTreeNode*> roots = std::exchange(m_root->EnsureChildLevel().children, {});
    if (m_count >= kDropBesideFrom) {
        if (m_dropper.joinable())
            m_dropper.join();
        m_dropper = std::thread([roots = std::move(roots), captions = std::move(m_captions),
                                 index = std::move(m_dataIndex)]() mutable {
            index.reset();
            for (TTreeNode* root : roots)
                delete root;
            captions.reset();
        });
    } else {
        m_dataIndex.reset();
        for (TTreeNode* root : roots)
            delete root;
    }
    m_root->EnsureChildLevel().captionIndex.reset();
    m_root->EnsureChildLevel().duplicateCaptions = 0;
    m_root->EnsureChildLevel().dataCount = 0;
    m_root->EnsureChildLevel().sortedCount = 0;
    m_root->EnsureChildLevel().orderUnseen = false;
    m_unseen.clear();
    m_idleSortJob.reset();
    m_count = 0;
    // Only now that no node shows them.
    m_captions = std::make_unique<CaptionStore>();
}

void TTreeNodes::AlphaSort(bool recurse)
{
    SortChildren(nullptr, recurse);
}

// A null parent means the top level. Without recurse, SortLevel picks the cheapest way and the
// notification that goes with it.
void TTreeNodes::SortChildren(TTreeNode* parent, bool recurse)
{
    TTreeNode* container = Container(parent);
    if (!recurse) {
        SortLevel(container);
        return;
    }
    // A whole subtree changes its layout at once: one notification for all.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    SortSubtree(container);
    // Must come after the sort and before layoutChanged, when views start using their persistent
    // indexes again.
    RemapPersistentIndexes();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TTreeNodes::SortLevel(TTreeNode* container)
{
    if (container->EnsureChildLevel().orderUnseen) {
        SortUnseen(container);
        return;
    }
    // The sorted prefix was measured against an older caption order and proves nothing under the
    // present one.
    if (container->EnsureChildLevel().sortedGeneration != CaptionOrder::Generation()) {
        container->EnsureChildLevel().sortedCount = 0;
        container->EnsureChildLevel().sortedGeneration = CaptionOrder::Generation();
    }
    const int unsorted = container->Count() - container->EnsureChildLevel().sortedCount;
    if (unsorted <= 0)
        return;
    // Up to 8 stray children become single row moves, which disturb views less than a layout
    // change. Adding one child to a large sorted level and sorting again takes this way.
    if (unsorted <= kInsertionSortLimit) {
        InsertTailInOrder(container);
        return;
    }
    const QModelIndex parentIndex = IndexOf(container == m_root.get() ? nullptr : container);
    const QList<QPersistentModelIndex> parents{QPersistentModelIndex(parentIndex)};
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    FullSort(container);
    RemapPersistentIndexes();
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

// The children after the sorted prefix move one by one to their place in it,
// each after any equal captions (a stable order). Every move is a single
// row move for the views.
void TTreeNodes::InsertTailInOrder(TTreeNode* container)
{
    const CaptionOrder& order = CaptionOrder::Current();
    const QModelIndex parentIndex = IndexOf(container == m_root.get() ? nullptr : container);
    auto& children = container->EnsureChildLevel().children;
    while (container->EnsureChildLevel().sortedCount < container->Count()) {
        const int from = container->EnsureChildLevel().sortedCount;
        const QAnyStringView text = children[static_cast<size_t>(from)]->TextView();
        const auto sortedEnd = children.begin() + from;
        const auto pos = std::upper_bound(children.begin(), sortedEnd, text,
            [&order](QAnyStringView value, const TTreeNode* node) {
                return order.Less(value, node->TextView());
            });
        const int to = static_cast<int>(pos - children.begin());
        if (to != from) {
            beginMoveRows(parentIndex, from, from, parentIndex, to);
            children.move(size_t(from), size_t(to));
            container->ChildMoved(from, to);
            endMoveRows();
        }
        ++container->EnsureChildLevel().sortedCount;
    }
}

namespace {

// Without tiesByCodeUnits, equal keys compare as not less, so a stable sort leaves those children
// in their present order.
bool KeyedLess(const std::pair<QCollatorSortKey, TTreeNode*>& a, const std::pair<QCollatorSortKey, TTreeNode*>& b,
               bool tiesByCodeUnits)
{
    const int byKey = a.first.compare(b.first);
    if (byKey != 0 || !tiesByCodeUnits)
        return byKey < 0;
    return a.second->TextView() < b.second->TextView();
}

} // namespace

// The order SortByKeys gives (ties by code units), in steps that each fit a
// turn: runs of kIdleSortInOneGo stable-sorted by their keys, then merged
// pairwise, stably, comparing captions a few at a time.
bool TTreeNodes::SortInSlices(IdleSortJob& job, const QElapsedTimer& clock, int budgetMs)
{
    // Returns true when job.nodes is fully in order, false when time ran out. With 10,000 nodes,
    // runs of 4096, 4096 and 1808 are sorted first; a pass of width 4096 merges the first two and
    // copies the third, and a pass of width 8192 merges the rest.
    std::vector<TTreeNode*>& nodes = job.nodes;
    const size_t size = nodes.size();
    const CaptionOrder& order = CaptionOrder::Current();
    while (job.runsSortedTo < size) {
        if (clock.elapsed() >= budgetMs)
            return false;
        const size_t end = std::min(size, job.runsSortedTo + size_t(kIdleSortInOneGo));
        KeyedChildren keyed;
        keyed.reserve(end - job.runsSortedTo);
        for (size_t i = job.runsSortedTo; i < end; ++i)
            keyed.emplace_back(order.SortKey(nodes[i]->TextView()), nodes[i]);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return KeyedLess(a, b, true); });
        for (size_t i = 0; i < keyed.size(); ++i)
            nodes[job.runsSortedTo + i] = keyed[i].second;
        // Progress is recorded after each run together with the starting state of the first merge,
        // so the merging can begin whichever turn sorts the last run.
        job.runsSortedTo = end;
        job.mergeWidth = size_t(kIdleSortInOneGo);
        job.pairStart = 0;
        job.left = 0;
        job.right = std::min(size, job.mergeWidth);
        job.merged.reserve(size);
    }
    // Stable: the right run's node goes first only when it sorts strictly
    // before the left's.
    const auto before = [&order](const TTreeNode* a, const TTreeNode* b) {
        const int byOrder = order.Compare(a->TextView(), b->TextView());
        return byOrder != 0 ? byOrder < 0 : a->TextView() < b->TextView();
    };
    while (job.mergeWidth < size) {
        const size_t middle = std::min(size, job.pairStart + job.mergeWidth);
        const size_t end = std::min(size, job.pairStart + 2 * job.mergeWidth);
        // The clock is read once in 64 steps to keep its cost low. step starts at 1 on each entry,
        // so even a turn that resumes late merges some nodes. left, right and merged live in the
        // job, so the next turn goes on from the same place.
        for (int step = 1; job.left < middle && job.right < end; ++step) {
            if (step % 64 == 0 && clock.elapsed() >= budgetMs)
                return false;
            job.merged.push_back(before(nodes[job.right], nodes[job.left]) ? nodes[job.right++] : nodes[job.left++]);
        }
        // One of the two runs is used up by now, so one of these insertions adds nothing; the
        // other appends a rest already in order.
        job.merged.insert(job.merged.end(), nodes.begin() + qsizetype(job.left), nodes.begin() + qsizetype(middle));
        job.merged.insert(job.merged.end(), nodes.begin() + qsizetype(job.right), nodes.begin() + qsizetype(end));
        job.pairStart = end;
        // The pass has covered the whole list: merged becomes the input of the next pass, with
        // runs twice as long.
        if (end == size) {
            nodes.swap(job.merged);
            job.merged.clear();
            job.mergeWidth *= 2;
            job.pairStart = 0;
        }
        job.left = job.pairStart;
        job.right = std::min(size, job.pairStart + job.mergeWidth);
        if (clock.elapsed() >= budgetMs)
            return job.mergeWidth >= size;
    }
    return true;
}

void TTreeNodes::SortByKeys(TTreeNode* container, KeyedChildren& keyed, bool tiesByCodeUnits)
{
    std::stable_sort(keyed.begin(), keyed.end(),
                     [tiesByCodeUnits](const auto& a, const auto& b) { return KeyedLess(a, b, tiesByCodeUnits); });
    TakeKeyedOrder(container, keyed);
}

// keyed must hold exactly the container's children, each once, since the list is overwritten in
// place; a missing one would be lost and a repeated one deleted twice.
void TTreeNodes::TakeKeyedOrder(TTreeNode* container, const KeyedChildren& keyed)
{
    auto& children = container->EnsureChildLevel().children;
    for (size_t i = 0; i < keyed.size(); ++i)
        children[i] = keyed[i].second;
    MarkSorted(container);
}

// The same holds for sorted: it has to be a permutation of the present children.
void TTreeNodes::TakeOrder(TTreeNode* container, const std::vector<TTreeNode*>& sorted)
{
    auto& children = container->EnsureChildLevel().children;
    std::copy(sorted.begin(), sorted.end(), children.begin());
    MarkSorted(container);
}

// Remembered rows are stale after a reordering, so the level is renumbered before its whole length
// is declared sorted under the present caption order.
void TTreeNodes::MarkSorted(TTreeNode* container)
{
    container->Renumber(0);
    container->EnsureChildLevel().sortedCount = container->Count();
    container->EnsureChildLevel().sortedGeneration = CaptionOrder::Generation();
}

// Sends no notification: callers either wrap it in a layout change or know that nobody has seen
// the order. Making one key per caption pays off from 64 children on, where each caption takes
// part in many comparisons; smaller levels compare captions directly.
void TTreeNodes::FullSort(TTreeNode* container, bool tiesByCodeUnits)
{
    auto& children = container->EnsureChildLevel().children;
    const CaptionOrder& order = CaptionOrder::Current();
    if (children.size() >= static_cast<size_t>(kSortKeyThreshold)) {
        KeyedChildren keyed;
        keyed.reserve(children.size());
        for (auto& child : children) {
            QCollatorSortKey key = order.SortKey(child->TextView());
            keyed.emplace_back(std::move(key), child);
        }
        SortByKeys(container, keyed, tiesByCodeUnits);
        return;
    } else {
        std::stable_sort(children.begin(), children.end(), [&order, tiesByCodeUnits](const auto& a, const auto& b) {
            const int byOrder = order.Compare(a->TextView(), b->TextView());
            if (byOrder != 0 || !tiesByCodeUnits)
                return byOrder < 0;
            return a->TextView() < b->TextView();
        });
    }
    container->Renumber(0);
    container->EnsureChildLevel().sortedCount = container->Count();
    container->EnsureChildLevel().sortedGeneration = CaptionOrder::Generation();
}

// Runs inside the layout change opened by SortChildren. Levels already in order are not sorted
// again, but the walk still goes below them, as a deeper level may be out of order.
void TTreeNodes::SortSubtree(TTreeNode* container)
{
    container->EnsureChildLevel().orderUnseen = false;
    m_unseen.remove(container);
    if (container->EnsureChildLevel().sortedGeneration != CaptionOrder::Generation()) {
        container->EnsureChildLevel().sortedCount = 0;
        container->EnsureChildLevel().sortedGeneration = CaptionOrder::Generation();
    }
    if (container->EnsureChildLevel().sortedCount < container->Count())
        FullSort(container);
    for (auto& child : container->EnsureChildLevel().children) {
        if (child->HasChildren())
            SortSubtree(child);
    }
}

// Sorting moves nodes without changing their addresses, so each persistent index keeps its node
// and gets only a new row. Call it between layoutAboutToBeChanged and layoutChanged, after the
// children have been renumbered.
void TTreeNodes::RemapPersistentIndexes()
{
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        auto* node = static_cast<TTreeNode*>(index.internalPointer());
        after.append(createIndex(node->m_parent->RowOf(node), index.column(), node));
    }
    changePersistentIndexList(before, after);
}

// Calls may nest; UpdatingChanged is sent for the outermost pair only.
void TTreeNodes::BeginUpdate()
{
    if (m_updateCount++ == 0)
        emit UpdatingChanged(true);
}

void TTreeNodes::EndUpdate()
{
    // An EndUpdate without its BeginUpdate is ignored, so the count can't drop below 0.
    if (m_updateCount == 0)
        return;
    if (--m_updateCount == 0)
        emit UpdatingChanged(false);
}

// SetText calls this once the new caption is in the node, having taken the old one out of the
// index.
void TTreeNodes::NodeTextChanged(TTreeNode* node)
{
    TTreeNode* container = node->m_parent;
    container->IndexChild(node);
    int& sortedCount = container->EnsureChildLevel().sortedCount;
    // Only the rows before the renamed one are still known to be in order: with 10 sorted and row
    // 4 renamed, 4 remain. A rename beyond the prefix doesn't change it.
    sortedCount = std::min(sortedCount, container->RowOf(node));
    NodeChanged(node, Qt::DisplayRole);
}

void TTreeNodes::NodeChanged(TTreeNode* node, int role)
{
    const QModelIndex index = IndexOf(node);
    emit dataChanged(index, index, {role});
}

// The hidden root maps to an invalid index, the model's sign for the top level. For other nodes,
// Index sorts an unseen level first, so the row handed out stays true.
QModelIndex TTreeNodes::IndexOf(const TTreeNode* node) const
{
    if (!node || node->IsHiddenRoot())
        return {};
    return createIndex(node->Index(), 0, const_cast<TTreeNode*>(node));
}

// An index of another model is refused, since its internal pointer need not be a TTreeNode.
TTreeNode* TTreeNodes::NodeAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TTreeNode*>(index.internalPointer());
}

QModelIndex TTreeNodes::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const TTreeNode* container = parent.isValid() ? NodeAt(parent) : m_root.get();
    if (!container || row >= container->Count())
        return {};
    // Handing out an index fixes a position, so the level has to be in its final order before the
    // child is picked.
    container->RevealOrder();
    return createIndex(row, 0, container->EnsureChildLevel().children[static_cast<size_t>(row)]);
}

QModelIndex TTreeNodes::parent(const QModelIndex& child) const
{
    const TTreeNode* node = NodeAt(child);
    return node ? IndexOf(node->Parent()) : QModelIndex();
}

// Asks only for a count, so an unseen level stays unsorted. By Qt's convention only column 0 has
// children.
int TTreeNodes::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const TTreeNode* container = parent.isValid() ? NodeAt(parent) : m_root.get();
    return container ? container->Count() : 0;
}

int TTreeNodes::columnCount(const QModelIndex&) const
{
    return 1;
}

bool TTreeNodes::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0 || (parent.isValid() && parent.column() == 0 && ChildrenUnread(NodeAt(parent)));
}

QVariant TTreeNodes::data(const QModelIndex& index, int role) const
{
    const TTreeNode* node = NodeAt(index);
    if (!node)
        return {};
    switch (role) {
    // Shown on one line; the node keeps the caption as stored.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return OneLineCaption(node->Text());
    case StateIndexRole:
        return node->StateIndex();
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        if (OnDescribe)
            if (const QString description = OnDescribe(*node); !description.isEmpty())
                return description;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags TTreeNodes::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without the editable and drag flags, views offer neither editing nor dragging of nodes.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

namespace {

void AppendLevel(QString& line, const TTreeNode* first)
{
    for (const TTreeNode* node = first; node; node = node->GetNextSibling()) {
        if (node != first)
            line += QLatin1Char(',');
        line += node->Text();
        if (node->HasChildren()) {
            line += QLatin1Char('{');
            AppendLevel(line, node->GetFirstChild());
            line += QLatin1Char('}');
        }
    }
}

} // namespace

// An empty tree gives an empty string, as AppendLevel does nothing for a null first node.
QString TreeLine(const TTreeNodes& tree)
{
    QString line;
    AppendLevel(line, tree.GetFirstNode());
    return line;
}
