#include "platform/tree/ChildList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

std::vector<int> Contents(const ChildList<int>& list)
{
    return std::vector<int>(list.begin(), list.end());
}

// Every operation, at the front, the back, the middle and next to them, on
// lists that have room on one side only, on both, or none: the same
// contents as a vector given the same operations.
TEST(ChildList, shouldHoldWhatAVectorHoldsWhateverSideItMoves)
{
    std::mt19937 random(20261216);
    ChildList<int> list;
    std::vector<int> expected;
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        const size_t count = expected.size();
        // Positions near the ends and the middle come more often than by
        // chance: that is where the side chosen changes.
        auto position = [&](size_t limit) -> size_t {
            if (limit == 0)
                return 0;
            switch (random() % 4) {
            case 0: return random() % 2 ? 0 : limit - 1;
            case 1: return std::min(limit - 1, limit / 2 + random() % 3);
            default: return random() % limit;
            }
        };
        const int kind = count < 50 ? int(random() % 3) : int(random() % 5);
        if (kind == 0 || count == 0) {
            const size_t at = position(count + 1);
            list.insert(list.begin() + at, next);
            expected.insert(expected.begin() + long(at), next);
            ++next;
        } else if (kind == 1) {
            list.push_back(next);
            expected.push_back(next);
            ++next;
        } else if (kind == 2) {
            const size_t from = position(count);
            const size_t to = position(count);
            list.move(from, to);
            if (from < to)
                std::rotate(expected.begin() + long(from), expected.begin() + long(from) + 1, expected.begin() + long(to) + 1);
            else
                std::rotate(expected.begin() + long(to), expected.begin() + long(from), expected.begin() + long(from) + 1);
        } else {
            const size_t at = position(count);
            const int* after = list.erase(list.begin() + at);
            expected.erase(expected.begin() + long(at));
            ASSERT_EQ(after, list.begin() + at);
        }
        ASSERT_EQ(list.size(), expected.size()) << "step " << step;
        if (step % 97 == 0 || list.size() < 8) {
            ASSERT_EQ(Contents(list), expected) << "step " << step;
        }
    }
    EXPECT_EQ(Contents(list), expected);
}

TEST(ChildList, shouldKeepItsContentsThroughReserveMoveAndClear)
{
    ChildList<int> list;
    EXPECT_TRUE(list.empty());
    list.reserve(3);
    for (int i = 0; i < 3; ++i)
        list.push_back(i);
    // Full: a front insert makes room before the first.
    list.insert(list.begin(), -1);
    list.insert(list.begin() + 1, -2);
    EXPECT_EQ(Contents(list), (std::vector<int>{-1, -2, 0, 1, 2}));
    EXPECT_EQ(list.front(), -1);
    EXPECT_EQ(list.back(), 2);
    list.reserve(100);
    EXPECT_EQ(Contents(list), (std::vector<int>{-1, -2, 0, 1, 2}));

    ChildList<int> moved(std::move(list));
    EXPECT_EQ(Contents(moved), (std::vector<int>{-1, -2, 0, 1, 2}));
    EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    list = std::move(moved);
    EXPECT_EQ(list.size(), 5u);

    list.clear();
    EXPECT_TRUE(list.empty());
    list.push_back(7);
    EXPECT_EQ(Contents(list), (std::vector<int>{7}));
}

} // namespace
