#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <vector>

// The values an import has met, each with the record it was met in: a value
// met again is a repeat. A value is kept as two independent 64-bit hashes of
// its bytes (a false repeat among a million values has odds of about one in
// 10^25), in one open-addressing array: no string per value, one memory
// access per look-up.
class ValueFingerprints {
public:
    // The record of an earlier equal value (0: one of the table's), or -1
    // when value is new; a new value is kept with record.
    qint64 Insert(QByteArrayView value, qint64 record);

private:
    struct Slot {
        quint64 first = 0;
        quint64 second = 0;
        qint64 record = -1;  // -1: empty
    };
    void Grow();

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};
