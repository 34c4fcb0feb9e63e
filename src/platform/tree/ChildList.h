#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

// The children of one tree level: pointers side by side, as in a vector, but
// with room kept before them as well as after. Putting one in at a position,
// or taking one out, moves the pointers on whichever side of it is shorter,
// so a post that renames a company in a city of 160,000 moves the siblings
// before it or after it, not all of those after it twice. The pointers stay
// in one run: iterators are plain pointers and std algorithms work on them
// at a vector's speed.
template <class T>
class ChildList {
    static_assert(std::is_trivially_copyable_v<T>, "moved with memmove");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    ChildList() = default;
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;
    ChildList(ChildList&& other) noexcept { Swap(other); }
    ChildList& operator=(ChildList&& other) noexcept
    {
        ChildList gone(std::move(other));
        Swap(gone);
        return *this;
    }

    iterator begin() { return m_slots.get() + m_first; }
    iterator end() { return m_slots.get() + m_last; }
    const_iterator begin() const { return m_slots.get() + m_first; }
    const_iterator end() const { return m_slots.get() + m_last; }
    size_t size() const { return m_last - m_first; }
    bool empty() const { return m_last == m_first; }
    T& operator[](size_t i) { return m_slots[m_first + i]; }
    const T& operator[](size_t i) const { return m_slots[m_first + i]; }
    T& front() { return m_slots[m_first]; }
    T& back() { return m_slots[m_last - 1]; }
    const T& front() const { return m_slots[m_first]; }
    const T& back() const { return m_slots[m_last - 1]; }

    // Room for count in all, the room before the first kept.
    void reserve(size_t count)
    {
        if (count > m_capacity - m_first)
            Reallocate(count, m_first);
    }

    void push_back(T value)
    {
        // The open appends a million children: no more than a vector does.
        if (m_last < m_capacity)
            m_slots[m_last++] = value;
        else
            insert(end(), value);
    }

    iterator insert(const_iterator at, T value)
    {
        const size_t row = size_t(at - begin());
        const size_t count = size();
        const bool frontward = row < count - row;
        if (frontward ? m_first == 0 : m_last == m_capacity) {
            // Out of room on that side: twice the size, the room split
            // evenly when the front is wanted (appends keep it at the back).
            const size_t capacity = std::max<size_t>(2 * count, 8);
            Reallocate(capacity, frontward ? (capacity - count) / 2 : 0);
        }
        if (frontward) {
            std::memmove(begin() - 1, begin(), row * sizeof(T));
            --m_first;
        } else {
            std::memmove(begin() + row + 1, begin() + row, (count - row) * sizeof(T));
            ++m_last;
        }
        (*this)[row] = value;
        return begin() + row;
    }

    iterator erase(const_iterator at)
    {
        const size_t row = size_t(at - begin());
        const size_t count = size();
        if (row < count - row - 1) {
            std::memmove(begin() + 1, begin(), row * sizeof(T));
            ++m_first;
        } else {
            std::memmove(begin() + row, begin() + row + 1, (count - row - 1) * sizeof(T));
            --m_last;
        }
        return begin() + row;
    }

    // The child at from goes to to, the ones between one step towards from:
    // std::rotate of one element, or a removal and an insertion where each
    // moves its shorter side and the two together move fewer.
    void move(size_t from, size_t to)
    {
        if (from == to)
            return;
        const size_t count = size();
        const size_t between = from < to ? to - from : from - to;
        const size_t outAndIn = std::min(from, count - 1 - from) + std::min(to, count - 1 - to);
        if (between <= outAndIn) {
            if (from < to)
                std::rotate(begin() + from, begin() + from + 1, begin() + to + 1);
            else
                std::rotate(begin() + to, begin() + from, begin() + from + 1);
            return;
        }
        const T moving = (*this)[from];
        erase(begin() + from);
        insert(begin() + to, moving);
    }

    void clear()
    {
        m_first = m_last = 0;
    }

private:
    void Reallocate(size_t capacity, size_t first)
    {
        auto storage = std::make_unique_for_overwrite<T[]>(capacity);
        if (!empty())
            std::memcpy(storage.get() + first, begin(), size() * sizeof(T));
        m_last = first + size();
        m_first = first;
        m_capacity = capacity;
        m_slots = std::move(storage);
    }

    void Swap(ChildList& other) noexcept
    {
        std::swap(m_slots, other.m_slots);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_first, other.m_first);
        std::swap(m_last, other.m_last);
    }

    std::unique_ptr<T[]> m_slots;
    size_t m_capacity = 0;
    size_t m_first = 0;  // the first child's slot
    size_t m_last = 0;   // one past the last child's slot
};
