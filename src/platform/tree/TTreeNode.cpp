#include "platform/tree/TTreeNode.h"

#include "platform/tree/CaptionIndex.h"
#include "platform/tree/TTreeNodes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>

namespace {
// Levels up to this size are searched by walking them; a hash costs more
// memory than it saves time there.
constexpr int kIndexThreshold = 8;
// After this many removals from one level without its rows being numbered
// again, the next look-up renumbers the level instead of searching: a search
// costs at most this much, a renumbering the level's size, so a removal
// costs O(size / limit + limit) on average.
constexpr int kRowDriftLimit = 128;
} // namespace

namespace {

// Fixed-size slots in large blocks, with a list of the slots given back.
// Blocks live as long as the program: a tree that is built again reuses them.
class NodePool {
public:
    void* Take()
    {
        Guard guard(m_busy);
        if (m_free) {
            void* slot = m_free;
            m_free = *static_cast<void**>(slot);
            return slot;
        }
        if (m_usedInBlock == kSlotsPerBlock) {
            m_blocks.push_back(std::make_unique_for_overwrite<Slot[]>(kSlotsPerBlock));
            m_usedInBlock = 0;
        }
        return &m_blocks.back()[m_usedInBlock++];
    }
    void Give(void* slot)
    {
        Guard guard(m_busy);
        for (auto run = m_runs.begin(); run != m_runs.end(); ++run) {
            if (slot >= run->first && slot < run->first + run->count) {
                if (--run->live == 0)
                    m_runs.erase(run);
                return;
            }
        }
        *static_cast<void**>(slot) = m_free;
        m_free = slot;
    }
    // count slots side by side, for the nodes of a load laid out in the
    // order they will be read; live of them will be used. They never join
    // the list of free slots: the run goes back to the heap when its last
    // node is gone, so building a tree again costs no memory twice.
    void* TakeRun(size_t count, size_t live)
    {
        Guard guard(m_busy);
        Run run;
        run.storage = std::make_unique_for_overwrite<Slot[]>(count);
        run.first = run.storage.get();
        run.count = count;
        run.live = live;
        m_runs.push_back(std::move(run));
        return m_runs.back().first;
    }
    static void* RunSlot(void* run, size_t i) { return static_cast<Slot*>(run) + i; }
    // How many slots of run hold nodes now; a run with none goes back.
    void SetRunLive(void* run, size_t live)
    {
        Guard guard(m_busy);
        for (auto r = m_runs.begin(); r != m_runs.end(); ++r) {
            if (r->first == run) {
                r->live = live;
                if (live == 0)
                    m_runs.erase(r);
                return;
            }
        }
    }

private:
    struct alignas(alignof(std::max_align_t)) Slot {
        std::byte bytes[TTreeNode::kSlotSize];
    };
    // Trees are built on one thread at a time, but nothing forbids two.
    struct Guard {
        explicit Guard(std::atomic_flag& flag)
            : flag(flag)
        {
            while (flag.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { flag.clear(std::memory_order_release); }
        std::atomic_flag& flag;
    };
    static constexpr size_t kSlotsPerBlock = 16384;
    struct Run {
        std::unique_ptr<Slot[]> storage;
        Slot* first = nullptr;
        size_t count = 0;
        size_t live = 0;
    };
    std::vector<Run> m_runs;

    std::atomic_flag m_busy;
    std::vector<std::unique_ptr<Slot[]>> m_blocks;
    size_t m_usedInBlock = kSlotsPerBlock;
    void* m_free = nullptr;
};

NodePool& Pool()
{
    static NodePool* pool = new NodePool;  // never destroyed: nodes may outlive static destruction
    return *pool;
}

} // namespace

void* TTreeNode::operator new(size_t size)
{
    return size <= TTreeNode::kSlotSize ? Pool().Take() : ::operator new(size);
}

void TTreeNode::operator delete(void* node, size_t size)
{
    if (size <= TTreeNode::kSlotSize)
        Pool().Give(node);
    else
        ::operator delete(node);
}

void* TTreeNode::TakeRun(size_t count, size_t live)
{
    return Pool().TakeRun(count, live);
}

void* TTreeNode::RunSlot(void* run, size_t i)
{
    return NodePool::RunSlot(run, i);
}

void TTreeNode::SetRunLive(void* run, size_t live)
{
    Pool().SetRunLive(run, live);
}

TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent, QStringView keptText, const QVariant& data)
    : m_parent(parent)
    , m_chars(keptText.data())
    , m_whole(0)
    , m_size(int(keptText.size()))
{
    if (!parent)
        Lv().owner = owner;
    StoreData(data);
}

TTreeNode::~TTreeNode()
{
    DropData();
}

TTreeNodes* TTreeNode::Owner() const
{
    const TTreeNode* node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node->m_level ? node->m_level->owner : nullptr;
}

QVariant TTreeNode::Data() const
{
    switch (m_dataType) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::Int:
        return QVariant(int(m_whole));
    case QMetaType::LongLong:
        return QVariant(qlonglong(m_whole));
    default:
        return *m_other;
    }
}

void TTreeNode::StoreData(const QVariant& data)
{
    switch (data.typeId()) {
    case QMetaType::UnknownType:
        m_dataType = QMetaType::UnknownType;
        break;
    case QMetaType::Int:
        m_dataType = QMetaType::Int;
        m_whole = data.toInt();
        break;
    case QMetaType::LongLong:
        m_dataType = QMetaType::LongLong;
        m_whole = data.toLongLong();
        break;
    default:
        m_dataType = kOtherData;
        m_other = new QVariant(data);
        break;
    }
}

void TTreeNode::DropData()
{
    if (m_dataType == kOtherData)
        delete m_other;
    m_dataType = QMetaType::UnknownType;
}

TTreeNode::ChildLevel::~ChildLevel()
{
    for (TTreeNode* child : children)
        delete child;
}

TTreeNode::ChildLevel& TTreeNode::Lv() const
{
    if (!m_level)
        m_level = std::make_unique<ChildLevel>();
    return *m_level;
}

const std::vector<TTreeNode*>& TTreeNode::Kids() const
{
    static const std::vector<TTreeNode*> none;
    return m_level ? m_level->children : none;
}

void TTreeNode::SetData(const QVariant& data)
{
    TTreeNodes* owner = IsHiddenRoot() ? nullptr : Owner();
    if (owner)
        owner->NodeDataChanging(this, false);
    DropData();
    StoreData(data);
    if (owner)
        owner->NodeDataChanging(this, true);
}

void TTreeNode::SetText(const QString& text)
{
    if (TextView() == text)
        return;
    // Out of the parent's caption index under the old caption, back in under
    // the new one: the index reads captions from the nodes themselves.
    m_parent->UnindexChild(this, TextView());
    const QStringView kept = Owner()->KeepCaption(text);
    m_chars = kept.data();
    m_size = int(kept.size());
    Owner()->NodeTextChanged(this);
}

void TTreeNode::SetStateIndex(int index)
{
    index = std::clamp(index, -1, int(std::numeric_limits<qint16>::max()));
    if (index == m_stateIndex)
        return;
    m_stateIndex = qint16(index);
    if (!Owner()->IsLoading())  // a load announces the whole tree at its end
        Owner()->NodeChanged(this, TTreeNodes::StateIndexRole);
}

int TTreeNode::Level() const
{
    int level = 0;
    for (const TTreeNode* p = m_parent; p && !p->IsHiddenRoot(); p = p->m_parent)
        ++level;
    return level;
}

int TTreeNode::Index() const
{
    if (!m_parent)
        return m_row;
    m_parent->RevealOrder();
    return m_parent->RowOf(this);
}

TTreeNode* TTreeNode::Parent() const
{
    return (m_parent && !m_parent->IsHiddenRoot()) ? m_parent : nullptr;
}

void TTreeNode::RevealOrder() const
{
    if (m_level && m_level->orderUnseen)
        Owner()->SortUnseen(const_cast<TTreeNode*>(this));
}

TTreeNode* TTreeNode::Item(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    RevealOrder();
    return Kids()[static_cast<size_t>(index)];
}

TTreeNode* TTreeNode::GetFirstChild() const
{
    RevealOrder();
    return Kids().empty() ? nullptr : Kids().front();
}

TTreeNode* TTreeNode::GetLastChild() const
{
    RevealOrder();
    return Kids().empty() ? nullptr : Kids().back();
}

TTreeNode* TTreeNode::GetNextSibling() const
{
    return m_parent ? m_parent->Item(Index() + 1) : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const
{
    return m_parent ? m_parent->Item(Index() - 1) : nullptr;
}

TTreeNode* TTreeNode::GetNext() const
{
    if (TTreeNode* child = GetFirstChild())
        return child;
    for (const TTreeNode* node = this; node && !node->IsHiddenRoot(); node = node->m_parent) {
        if (TTreeNode* sibling = node->GetNextSibling())
            return sibling;
    }
    return nullptr;
}

TTreeNode* TTreeNode::FindChild(const QString& text) const
{
    if (Count() <= kIndexThreshold && !(m_level && m_level->captionIndex)) {
        for (const auto& child : Kids()) {
            if (child->TextView() == text)
                return child;
        }
        return nullptr;
    }
    if (!Lv().captionIndex) {
        Lv().captionIndex = std::make_unique<CaptionIndex>(Count());
        Lv().duplicateCaptions = 0;
        for (const auto& child : Kids())
            IndexChild(child);
    }
    return Lv().captionIndex->Find(text);
}

void TTreeNode::AlphaSort(bool recurse)
{
    Owner()->SortChildren(IsHiddenRoot() ? nullptr : this, recurse);
}

void TTreeNode::Delete()
{
    Owner()->Delete(this);
}

void TTreeNode::Renumber(int from, int to)
{
    const int last = (to < 0 || to >= Count()) ? Count() - 1 : to;
    for (int i = std::max(from, 0); i <= last; ++i)
        Kids()[static_cast<size_t>(i)]->m_row = i;
    if (from <= 0 && last == Count() - 1)
        Lv().rowDrift = 0;
}

int TTreeNode::RowOf(const TTreeNode* child) const
{
    const int count = Count();
    const int remembered = child->m_row;
    auto at = [&](int row) { return row >= 0 && row < count && Kids()[static_cast<size_t>(row)] == child; };
    if (at(remembered))
        return remembered;
    if (Lv().rowDrift <= kRowDriftLimit) {
        // Each removal or move since the last numbering moved a child one
        // row at most, towards the front (a removal) or either way (a move).
        for (int distance = 1; distance <= Lv().rowDrift; ++distance) {
            for (const int row : {remembered - distance, remembered + distance}) {
                if (at(row)) {
                    child->m_row = row;
                    return row;
                }
            }
        }
    }
    const_cast<TTreeNode*>(this)->Renumber(0);
    return child->m_row;
}

void TTreeNode::ChildMoved(int from, int to)
{
    Kids()[static_cast<size_t>(to)]->m_row = to;
    const int first = std::min(from, to);
    const int last = std::max(from, to);
    if (last - first <= kRowDriftLimit) {
        Renumber(first, last);
        return;
    }
    ++Lv().rowDrift;
    if (Lv().rowDrift > kRowDriftLimit)
        Renumber(0);
}

void TTreeNode::ChildRemovedAt(int row)
{
    if (row >= Count())
        return;  // the last child: nobody moved
    ++Lv().rowDrift;
    if (Lv().rowDrift > kRowDriftLimit)
        Renumber(0);
}

void TTreeNode::IndexChild(TTreeNode* child) const
{
    if (!Lv().captionIndex)
        return;
    TTreeNode* first = Lv().captionIndex->Add(child);
    if (!first)
        return;
    ++Lv().duplicateCaptions;
    if (RowOf(child) < RowOf(first))
        Lv().captionIndex->Replace(child);
}

void TTreeNode::UnindexChild(TTreeNode* child, QStringView caption) const
{
    if (!Lv().captionIndex)
        return;
    TTreeNode* const first = Lv().captionIndex->Find(caption);
    if (!first)
        return;
    if (Lv().duplicateCaptions == 0) {
        Lv().captionIndex->Remove(caption);
        return;
    }
    // Only a level holding equal captions pays for a walk: is there another
    // child with this caption, and which one stands first?
    TTreeNode* next = nullptr;
    for (const auto& sibling : Kids()) {
        if (sibling != child && sibling->TextView() == caption) {
            next = sibling;
            break;
        }
    }
    if (!next) {
        Lv().captionIndex->Remove(caption);
        return;
    }
    --Lv().duplicateCaptions;
    if (first == child)
        Lv().captionIndex->Replace(next);
}

int TTreeNode::SubtreeSize() const
{
    int size = 1;
    for (const auto& child : Kids())
        size += child->SubtreeSize();
    return size;
}

// A large tree is mostly leaves: a million of them cost 48 MB.
static_assert(sizeof(TTreeNode) <= TTreeNode::kSlotSize, "a tree node should fit in 48 bytes");
