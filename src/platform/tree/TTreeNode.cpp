#include "platform/tree/TTreeNode.h"

#include "platform/tree/CaptionIndex.h"
#include "platform/tree/TTreeNodes.h"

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

TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent, QString text, QVariant data)
    : m_owner(owner)
    , m_parent(parent)
    , m_text(std::move(text))
    , m_data(std::move(data))
{
}

TTreeNode::~TTreeNode() = default;

TTreeNode::ChildLevel& TTreeNode::Lv() const
{
    if (!m_level)
        m_level = std::make_unique<ChildLevel>();
    return *m_level;
}

const std::vector<std::unique_ptr<TTreeNode>>& TTreeNode::Kids() const
{
    static const std::vector<std::unique_ptr<TTreeNode>> none;
    return m_level ? m_level->children : none;
}

void TTreeNode::SetData(const QVariant& data)
{
    if (m_owner && !IsHiddenRoot())
        m_owner->NodeDataChanging(this, false);
    m_data = data;
    if (m_owner && !IsHiddenRoot())
        m_owner->NodeDataChanging(this, true);
}

void TTreeNode::SetText(const QString& text)
{
    if (text == m_text)
        return;
    // Out of the parent's caption index under the old caption, back in under
    // the new one: the index reads captions from the nodes themselves.
    m_parent->UnindexChild(this, m_text);
    m_text = text;
    m_textBorrowed = false;
    m_owner->NodeTextChanged(this);
}

void TTreeNode::SetStateIndex(int index)
{
    if (index == m_stateIndex)
        return;
    m_stateIndex = index;
    if (!m_owner->IsLoading())  // a load announces the whole tree at its end
        m_owner->NodeChanged(this, TTreeNodes::StateIndexRole);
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
        m_owner->SortUnseen(const_cast<TTreeNode*>(this));
}

TTreeNode* TTreeNode::Item(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    RevealOrder();
    return Kids()[static_cast<size_t>(index)].get();
}

TTreeNode* TTreeNode::GetFirstChild() const
{
    RevealOrder();
    return Kids().empty() ? nullptr : Kids().front().get();
}

TTreeNode* TTreeNode::GetLastChild() const
{
    RevealOrder();
    return Kids().empty() ? nullptr : Kids().back().get();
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
            if (child->m_text == text)
                return child.get();
        }
        return nullptr;
    }
    if (!Lv().captionIndex) {
        Lv().captionIndex = std::make_unique<CaptionIndex>(Count());
        Lv().duplicateCaptions = 0;
        for (const auto& child : Kids())
            IndexChild(child.get());
    }
    return Lv().captionIndex->Find(text);
}

void TTreeNode::AlphaSort(bool recurse)
{
    m_owner->SortChildren(IsHiddenRoot() ? nullptr : this, recurse);
}

void TTreeNode::Delete()
{
    m_owner->Delete(this);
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
    auto at = [&](int row) { return row >= 0 && row < count && Kids()[static_cast<size_t>(row)].get() == child; };
    if (at(remembered))
        return remembered;
    if (Lv().rowDrift <= kRowDriftLimit) {
        // Removals only move children towards the front.
        for (int distance = 1; distance <= Lv().rowDrift; ++distance) {
            if (at(remembered - distance)) {
                child->m_row = remembered - distance;
                return child->m_row;
            }
        }
    }
    const_cast<TTreeNode*>(this)->Renumber(0);
    return child->m_row;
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

void TTreeNode::UnindexChild(TTreeNode* child, const QString& caption) const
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
        if (sibling.get() != child && sibling->m_text == caption) {
            next = sibling.get();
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
