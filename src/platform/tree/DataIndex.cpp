#include "platform/tree/DataIndex.h"

#include "platform/tree/TTreeNode.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
// The table is at most three quarters full: linear probing stays short.
constexpr size_t kFillNumerator = 3;
constexpr size_t kFillDenominator = 4;
constexpr size_t kSmallestTable = 64;
// Children read between two looks at the clock; a level with more is read
// over several turns.
constexpr size_t kReadInOneGo = 4096;

// Adds 1 because the division rounds down: 98 keys give 98 * 4 / 3 + 1 = 131 slots, three quarters
// of which still hold 98.
size_t RoomFor(size_t count)
{
    return std::max(kSmallestTable, count * kFillDenominator / kFillNumerator + 1);
}
} // namespace

DataIndex::DataIndex(const TTreeNode* root, qsizetype count)
    : m_root(root)
    , m_unread{root}
{
    Rehash(RoomFor(size_t(std::max<qsizetype>(count, 0))));
}

DataIndex::~DataIndex() = default;

// These types share one key space, so an int 5 finds the node that carries a long long 5. ULong
// and ULongLong go to default and are indexed by their text.
bool DataIndex::IsWhole(const QVariant& data, qint64& value)
{
    switch (data.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        value = data.toLongLong();
        return true;
    default:
        return false;
    }
}

bool DataIndex::WholeOf(const TTreeNode* node, qint64& value)
{
    // Keys kept in the node itself are read without making a QVariant.
    return node->DataAsWhole(value) || (node->HasData() && IsWhole(node->Data(), value));
}

// The type id is part of the key, which keeps the string 5 apart from the double 5.
QString DataIndex::Text(const QVariant& data)
{
    if (data.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& part : data.toList())
            parts << QString::number(part.typeId()) + u':' + part.toString();
        return parts.join(QChar(0x1f));
    }
    return QString::number(data.typeId()) + u':' + data.toString();
}

bool DataIndex::Fill(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    auto timeIsUp = [&] { return budgetMs >= 0 && clock.elapsed() >= budgetMs; };
    // The clock is read only after a step, so even a budget of 0 makes progress. A level of 10,000
    // children is then read as 4096, 4096 and 1808 over three calls, and the next call closes it;
    // until then IsFilled stays false.
    while (!IsFilled()) {
        if (!m_largeLevel.empty()) {
            while (m_largeLevelReadTo < m_largeLevel.size()) {
                const size_t end = std::min(m_largeLevel.size(), m_largeLevelReadTo + kReadInOneGo);
                for (; m_largeLevelReadTo < end; ++m_largeLevelReadTo) {
                    if (TTreeNode* child = m_largeLevel[m_largeLevelReadTo])
                        Read(child);
                }
                if (timeIsUp())
                    return false;
            }
            m_largeLevel = {};
            m_largeLevelParent = nullptr;
            continue;
        }
        // A level a step, its children as they lie, without sorting anything.
        const TTreeNode* level = m_unread.back();
        m_unread.pop_back();
        const auto& children = level->ChildrenAsTheyLie();
        if (children.size() > kReadInOneGo) {
            m_largeLevelParent = level;
            // A copy, because the tree may change between two turns and move its own list of
            // children.
            m_largeLevel.assign(children.begin(), children.end());
            m_largeLevelReadTo = 0;
            continue;
        }
        for (TTreeNode* child : children)
            Read(child);
        if (timeIsUp())
            break;
    }
    return IsFilled();
}

void DataIndex::Read(TTreeNode* node)
{
    Add(node);
    if (node->HasChildren())
        m_unread.push_back(node);
}

size_t DataIndex::Home(qint64 key) const
{
    // Keys often come in runs (1, 2, 3, ...): mixed, then scaled to the
    // table's size by their high bits.
    quint64 mixed = quint64(key);
    mixed ^= mixed >> 33;
    mixed *= 0xff51afd7ed558ccdULL;
    mixed ^= mixed >> 33;
    mixed *= 0xc4ceb9fe1a85ec53ULL;
    mixed ^= mixed >> 33;
    // The high half of the product lies in 0 to m_capacity - 1 for any capacity, so the table need
    // not be a power of two: mixed = 2^63 with 64 slots gives 32.
    return size_t((static_cast<unsigned __int128>(mixed) * m_capacity) >> 64);
}

size_t DataIndex::SlotOf(qint64 key) const
{
    size_t slot = Home(key);
    qint64 value = 0;
    while (const TTreeNode* node = NodeOf(m_slots[slot])) {
        if (WholeOf(node, value) && value == key)
            return slot;
        slot = Next(slot);
    }
    return slot;
}

quint32 DataIndex::NumberOf(const TTreeNode* node)
{
    const quintptr address = reinterpret_cast<quintptr>(node);
    if (address & ((quintptr(1) << kAlignBits) - 1))
        return 0;
    const quintptr stretch = address >> kStretchBits;
    // Nodes are read as they lie, mostly stretch after stretch.
    if (stretch != m_lastStretch) {
        auto at = m_stretchNumbers.constFind(stretch);
        if (at == m_stretchNumbers.cend()) {
            if (m_stretches.size() >= kMostStretches)
                return 0;
            m_stretches.push_back(stretch);
            at = m_stretchNumbers.insert(stretch, quint32(m_stretches.size()));
        }
        m_lastStretch = stretch;
        m_lastStretchNumber = *at;
    }
    return (m_lastStretchNumber << kPlaceBits) | quint32((address >> kAlignBits) & kPlaceMask);
}

void DataIndex::FreeSlots::operator()(quint32* table) const
{
    std::free(table);
}

void DataIndex::Rehash(size_t capacity)
{
    auto* table = static_cast<quint32*>(std::calloc(capacity, sizeof(quint32)));
    if (!table)
        throw std::bad_alloc();
    Slots old = std::exchange(m_slots, Slots(table));
    const size_t oldCapacity = std::exchange(m_capacity, capacity);
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (const TTreeNode* node = NodeOf(old[i])) {
            qint64 key = 0;
            WholeOf(node, key);
            m_slots[SlotOf(key)] = old[i];
        }
    }
}

TTreeNode* DataIndex::Find(const QVariant& data) const
{
    if (!data.isValid())
        return nullptr;
    qint64 value = 0;
    if (IsWhole(data, value)) {
        if (TTreeNode* node = NodeOf(m_slots[SlotOf(value)]))
            return node;
        return m_unnumbered.value(value, nullptr);
    }
    return m_other.value(Text(data), nullptr);
}

void DataIndex::Add(TTreeNode* node)
{
    if (!node->HasData())
        return;
    qint64 value = 0;
    if (!WholeOf(node, value)) {
        TTreeNode*& slot = m_other[Text(node->Data())];
        if (!slot)
            slot = node;
        return;
    }
    if ((m_used + 1) * kFillDenominator > m_capacity * kFillNumerator)
        Rehash(RoomFor(2 * (m_used + 1)));
    quint32& slot = m_slots[SlotOf(value)];
    if (slot || m_unnumbered.contains(value))
        return;  // the first one added stays
    if (const quint32 number = NumberOf(node)) {
        slot = number;
        ++m_used;
    } else {
        m_unnumbered.insert(value, node);
    }
}

void DataIndex::Remove(TTreeNode* node)
{
    if (node->HasChildren()) {
        const auto unread = std::find(m_unread.begin(), m_unread.end(), node);
        if (unread != m_unread.end())
            m_unread.erase(unread);
    }
    if (node == m_largeLevelParent) {
        m_largeLevel = {};
        m_largeLevelParent = nullptr;
    } else if (m_largeLevelParent && (node->Parent() ? node->Parent() : m_root) == m_largeLevelParent) {
        const auto unread = std::find(m_largeLevel.begin() + qsizetype(m_largeLevelReadTo), m_largeLevel.end(), node);
        if (unread != m_largeLevel.end())
            *unread = nullptr;
    }
    if (!node->HasData())
        return;
    qint64 value = 0;
    if (!WholeOf(node, value)) {
        const auto at = m_other.constFind(Text(node->Data()));
        if (at != m_other.cend() && *at == node)
            m_other.erase(at);
        return;
    }
    const size_t slot = SlotOf(value);
    if (NodeOf(m_slots[slot]) == node) {
        RemoveAt(slot);
        return;
    }
    const auto apart = m_unnumbered.constFind(value);
    if (apart != m_unnumbered.cend() && *apart == node)
        m_unnumbered.erase(apart);
}

// Linear probing without markers of removed entries: the entries after the
// hole that may stand in it move back, so that every probe still meets its
// key before an empty slot.
void DataIndex::RemoveAt(size_t hole)
{
    size_t next = hole;
    for (;;) {
        next = Next(next);
        const TTreeNode* node = NodeOf(m_slots[next]);
        if (!node)
            break;
        qint64 key = 0;
        WholeOf(node, key);
        const size_t home = Home(key);
        // It stays when its home lies cyclically in (hole, next].
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!stays) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = 0;
    --m_used;
}
