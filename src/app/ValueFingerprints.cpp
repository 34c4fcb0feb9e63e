#include "app/ValueFingerprints.h"

#include <QHash>

qint64 ValueFingerprints::Insert(QByteArrayView value, qint64 record)
{
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        Grow();
    const quint64 first = qHash(value, size_t(0x51ed270b2545f491ULL));
    const quint64 second = qHash(value, size_t(0x9e3779b97f4a7c15ULL));
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(first) & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.record < 0) {
            slot = {first, second, record};
            ++m_count;
            return -1;
        }
        if (slot.first == first && slot.second == second)
            return slot.record;
    }
}

void ValueFingerprints::Grow()
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.record < 0)
            continue;
        size_t i = size_t(slot.first) & mask;
        while (m_slots[i].record >= 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
