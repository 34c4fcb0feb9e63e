#include "platform/tree/TTreeNode.h"

#include "platform/tree/CaptionIndex.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/tree/NodePool.h"
#include "platform/tree/TTreeNodes.h"

#include <QHash>
#include <algorithm>
#include <limits>
#include <mutex>

namespace {
// Levels up to this size are searched by walking them; a hash costs more
// memory than it saves time there.
constexpr int kIndexThreshold = 8;
// After this many removals from one level without its rows being numbered
// again, the next look-up renumbers the level instead of searching: a search
// costs at most this much, a renumbering the level's size, so a removal
// costs O(size / limit + limit) on average.
constexpr int kRowDriftLimit = 128;

// What a node keeps apart: data that is no whole number of 32 bits, and the
// size of a long caption. Nodes of a load are made on a thread of their own
// while the window reads those of its tree.
struct FarParts {
    std::mutex mutex;
    QHash<const TTreeNode*, QVariant> data;
    QHash<const TTreeNode*, qsizetype> captionSizes;
};

FarParts& Far()
{
    static FarParts* parts = new FarParts;  // never destroyed: nodes may outlive static destruction
    return *parts;
}
} // namespace

void* TTreeNode::operator new(size_t size)
{
    return size <= NodePool::kSlotSize ? NodePool::Instance().Take() : ::operator new(size);
}

// The size test mirrors operator new, so memory returns to where it came from. Nodes made in place
// in a slot of a run also end here when deleted, so Give receives those slots too.
void TTreeNode::operator delete(void* node, size_t size)
{
    if (size <= NodePool::kSlotSize)
        NodePool::Instance().Give(node);
    else
        ::operator delete(node);
}

TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent, QAnyStringView keptText, const QVariant& data)
    : m_parent(parent)
    , m_chars(nullptr)
    , m_shortSize(0)
    , m_latin1(0)
    , m_dataKind(kNoData)
{
    if (!parent)
        EnsureChildLevel().owner = owner;
    StoreCaption(keptText);
    StoreData(data);
}

TTreeNode::~TTreeNode()
{
    DropData();
    DropCaption();
}

void TTreeNode::StoreCaption(QAnyStringView kept)
{
    const quint32 sizeAndForm = CaptionStore::SizeAndForm(kept);
    const qsizetype size = qsizetype(sizeAndForm & ~CaptionStore::kLatin1);
    m_chars = kept.data();
    m_latin1 = (sizeAndForm & CaptionStore::kLatin1) ? 1 : 0;
    if (size < kLongCaption) {
        m_shortSize = quint16(size);
        return;
    }
    m_shortSize = kLongCaption;
    std::lock_guard lock(Far().mutex);
    Far().captionSizes.insert(this, size);
}

void TTreeNode::DropCaption()
{
    if (m_shortSize != kLongCaption)
        return;
    std::lock_guard lock(Far().mutex);
    Far().captionSizes.remove(this);
}

qsizetype TTreeNode::LongCaptionSize() const
{
    std::lock_guard lock(Far().mutex);
    return Far().captionSizes.value(this);
}

bool TTreeNode::FarDataAsWhole(qint64& whole) const
{
    std::lock_guard lock(Far().mutex);
    const QVariant data = Far().data.value(this);
    if (data.typeId() != QMetaType::LongLong)
        return false;
    whole = data.toLongLong();
    return true;
}

// Costs one step per level, which spares each node a pointer to its tree.
TTreeNodes* TTreeNode::Owner() const
{
    const TTreeNode* node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node->m_level ? node->m_level->owner : nullptr;
}

QVariant TTreeNode::Data() const
{
    switch (m_dataKind) {
    case kNoData:
        return {};
    case kIntData:
        return QVariant(int(m_whole));
    case kLongLongData:
        return QVariant(qlonglong(m_whole));
    default: {
        std::lock_guard lock(Far().mutex);
        return Far().data.value(this);
    }
    }
}

void TTreeNode::StoreData(const QVariant& data)
{
    switch (data.typeId()) {
    case QMetaType::UnknownType:
        m_dataKind = kNoData;
        return;
    case QMetaType::Int:
        m_dataKind = kIntData;
        m_whole = data.toInt();
        return;
    case QMetaType::LongLong: {
        const qlonglong whole = data.toLongLong();
        if (whole >= std::numeric_limits<qint32>::min() && whole <= std::numeric_limits<qint32>::max()) {
            m_dataKind = kLongLongData;
            m_whole = qint32(whole);
            return;
        }
        break;
    }
    default:
        break;
    }
    std::lock_guard lock(Far().mutex);
    Far().data.insert(this, data);
    m_dataKind = kFarData;
}

void TTreeNode::DropData()
{
    if (m_dataKind == kFarData) {
        std::lock_guard lock(Far().mutex);
        Far().data.remove(this);
    }
    m_dataKind = kNoData;
}

TTreeNode::ChildLevel::~ChildLevel()
{
    for (TTreeNode* child : children)
        delete child;
}

TTreeNode::ChildLevel& TTreeNode::EnsureChildLevel() const
{
    if (!m_level)
        m_level = std::make_unique<ChildLevel>();
    return *m_level;
}

const ChildList<TTreeNode*>& TTreeNode::Children() const
{
    // One empty list shared by the nodes without a level, so that reading a leaf's children
    // allocates nothing.
    static const ChildList<TTreeNode*> none;
    return m_level ? m_level->children : none;
}

void TTreeNode::SetData(const QVariant& data)
{
    TTreeNodes* owner = IsHiddenRoot() ? nullptr : Owner();
    // The data index is told to drop the node while it still has its old data, and to add it again
    // once the new data is in place.
    if (owner)
        owner->NodeDataChanging(this, false);
    const bool had = HasData();
    DropData();
    StoreData(data);
    // Replacing 5 by 7 leaves the counts alone; only gaining or losing a data reference changes
    // them.
    if (had != HasData())
        AddToAncestorDataCounts(had ? -1 : 1);
    if (owner)
        owner->NodeDataChanging(this, true);
}

void TTreeNode::AddToAncestorDataCounts(int delta) const
{
    for (TTreeNode* up = m_parent; up; up = up->m_parent)
        up->EnsureChildLevel().dataCount += delta;
}

void TTreeNode::SetText(const QString& text)
{
    if (TextView() == text)
        return;
    // Out of the parent's caption index under the old caption, back in under
    // the new one: the index reads captions from the nodes themselves.
    m_parent->UnindexChild(this, TextView());
    const QAnyStringView kept = Owner()->KeepCaption(text);
    DropCaption();
    StoreCaption(kept);
    Owner()->NodeTextChanged(this);
}

void TTreeNode::SetStateIndex(int index)
{
    // The field has 16 bits: 70000 is stored as 32767, and -5 as -1.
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
    // Sorting comes first, because it may change the very row being asked for.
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
    return Children()[static_cast<size_t>(index)];
}

TTreeNode* TTreeNode::GetFirstChild() const
{
    RevealOrder();
    return Children().empty() ? nullptr : Children().front();
}

TTreeNode* TTreeNode::GetLastChild() const
{
    RevealOrder();
    return Children().empty() ? nullptr : Children().back();
}

// Past the last child, Item gets an index equal to Count and answers nullptr; GetPrevSibling
// relies on -1 in the same way.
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
    // Climbs until some ancestor has a next sibling: in A{B,C},D the node after C is D, found from
    // A.
    for (const TTreeNode* node = this; node && !node->IsHiddenRoot(); node = node->m_parent) {
        if (TTreeNode* sibling = node->GetNextSibling())
            return sibling;
    }
    return nullptr;
}

TTreeNode* TTreeNode::FindChild(const QString& text) const
{
    if (Count() <= kIndexThreshold && !(m_level && m_level->captionIndex)) {
        for (const auto& child : Children()) {
            if (child->TextView() == text)
                return child;
        }
        return nullptr;
    }
    if (!m_level->captionIndex) {
        if (const std::optional<TTreeNode*> found = FindInOrder(text))
            return *found;
        EnsureChildLevel().captionIndex = std::make_unique<CaptionIndex>(Count());
        EnsureChildLevel().duplicateCaptions = 0;
        for (const auto& child : Children())
            IndexChild(child);
    }
    return EnsureChildLevel().captionIndex->Find(text);
}

// A level in caption order is searched by halves: an index of a level of a
// million companies would take a quarter of a second to make and as much
// memory as their nodes. The children the caption order holds equal to text
// stand together, and the first of them that is text exactly is the first
// such child; children added after the order was last made are looked
// through one by one. Nothing when the level is not in today's order.
std::optional<TTreeNode*> TTreeNode::FindInOrder(const QString& text) const
{
    constexpr int kTailLookedThrough = 256;
    const ChildLevel& level = *m_level;
    const int count = Count();
    if (level.orderUnseen || level.sortedGeneration != CaptionOrder::Generation()
        || count - level.sortedCount > kTailLookedThrough)
        return std::nullopt;
    const CaptionOrder& order = CaptionOrder::Current();
    const QStringView wanted(text);
    int low = 0;
    int high = level.sortedCount;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (order.Compare(level.children[size_t(middle)]->TextView(), wanted) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    for (int i = low; i < level.sortedCount; ++i) {
        const TTreeNode* child = level.children[size_t(i)];
        if (child->TextView() == wanted)
            return const_cast<TTreeNode*>(child);
        if (order.Compare(child->TextView(), wanted) != 0)
            break;
    }
    for (int i = level.sortedCount; i < count; ++i) {
        if (level.children[size_t(i)]->TextView() == wanted)
            return level.children[size_t(i)];
    }
    return nullptr;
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
        Children()[static_cast<size_t>(i)]->m_row = i;
    // Only a numbering of the whole level makes every remembered row exact; a partial one leaves
    // the drift as it was.
    if (from <= 0 && last == Count() - 1)
        EnsureChildLevel().rowDrift = 0;
}

// child must be one of this node's children: after a renumbering its row is returned without
// another check.
int TTreeNode::RowOf(const TTreeNode* child) const
{
    const int count = Count();
    const int remembered = child->m_row;
    auto at = [&](int row) { return row >= 0 && row < count && Children()[static_cast<size_t>(row)] == child; };
    if (at(remembered))
        return remembered;
    if (EnsureChildLevel().rowDrift <= kRowDriftLimit) {
        // Each removal or move since the last numbering moved a child one
        // row at most, towards the front (a removal) or either way (a move).
        for (int distance = 1; distance <= EnsureChildLevel().rowDrift; ++distance) {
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

// Call it after the list has changed. The moved child may have gone far, so its row is set
// exactly; those it passed shifted by one each. A move from 500 to 100 therefore adds just 1 to
// the drift, while one of 128 rows or fewer is renumbered on the spot.
void TTreeNode::ChildMoved(int from, int to)
{
    Children()[static_cast<size_t>(to)]->m_row = to;
    const int first = std::min(from, to);
    const int last = std::max(from, to);
    if (last - first <= kRowDriftLimit) {
        Renumber(first, last);
        return;
    }
    ++EnsureChildLevel().rowDrift;
    if (EnsureChildLevel().rowDrift > kRowDriftLimit)
        Renumber(0);
}

// Call it after the child has left the list, so that row equal to Count means it was the last one.
void TTreeNode::ChildRemovedAt(int row)
{
    if (row >= Count())
        return;  // the last child: nobody moved
    ++EnsureChildLevel().rowDrift;
    if (EnsureChildLevel().rowDrift > kRowDriftLimit)
        Renumber(0);
}

// The child must already be in the list with its caption set, because RowOf and the index read
// both. If rows 2 and 5 share a caption and row 1 is renamed to it, duplicateCaptions goes from 1
// to 2 and row 1 replaces row 2 in the index.
void TTreeNode::IndexChild(TTreeNode* child) const
{
    if (!EnsureChildLevel().captionIndex)
        return;
    TTreeNode* first = EnsureChildLevel().captionIndex->Add(child);
    if (!first)
        return;
    ++EnsureChildLevel().duplicateCaptions;
    if (RowOf(child) < RowOf(first))
        EnsureChildLevel().captionIndex->Replace(child);
}

void TTreeNode::UnindexChild(TTreeNode* child, QAnyStringView caption) const
{
    if (!EnsureChildLevel().captionIndex)
        return;
    TTreeNode* const first = EnsureChildLevel().captionIndex->Find(caption);
    if (!first)
        return;
    if (EnsureChildLevel().duplicateCaptions == 0) {
        EnsureChildLevel().captionIndex->Remove(caption);
        return;
    }
    // Only a level holding equal captions pays for a walk: is there another
    // child with this caption, and which one stands first?
    TTreeNode* next = nullptr;
    for (const auto& sibling : Children()) {
        if (sibling != child && sibling->TextView() == caption) {
            next = sibling;
            break;
        }
    }
    if (!next) {
        EnsureChildLevel().captionIndex->Remove(caption);
        return;
    }
    --EnsureChildLevel().duplicateCaptions;
    if (first == child)
        EnsureChildLevel().captionIndex->Replace(next);
}

// Counts the node itself, so one with two leaves gives 3. It visits the whole subtree.
int TTreeNode::SubtreeSize() const
{
    int size = 1;
    for (const auto& child : Children())
        size += child->SubtreeSize();
    return size;
}

// A large tree is mostly leaves: a million of them cost 40 MB.
static_assert(sizeof(TTreeNode) <= NodePool::kSlotSize, "a tree node should fit in its slot");
