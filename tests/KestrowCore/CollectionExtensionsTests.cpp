/*
 * Checks two list helpers against small literal inputs: cutting a list into consecutive batches,
 * and dropping duplicates while keeping order.
 */
#include "KestrowCore/CollectionExtensions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

TEST(CollectionExtensionsTest, CutsIntoBatches)
{
    struct Case {
        std::vector<int> elements;
        int size;
        std::vector<std::vector<int>> expected;
    };
    // Seven elements by three give 3, 3 and 1, so the last batch may be short. An empty list gives
    // no batches rather than one empty batch, and so does a size of zero or below.
    const std::vector<Case> cases = {
        {{0, 1, 2, 3, 4, 5, 6}, 3, {{0, 1, 2}, {3, 4, 5}, {6}}},
        {{1, 2, 3, 4, 5}, 5, {{1, 2, 3, 4, 5}}},
        {{1, 2}, 5, {{1, 2}}},
        {{1, 2, 3}, 1, {{1}, {2}, {3}}},
        {{}, 3, {}},
        {{1, 2, 3}, 0, {}},
        {{1, 2, 3}, -2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elements.size() << " by " << c.size);
        EXPECT_EQ(batched(c.elements, c.size), c.expected);
    }
}

TEST(CollectionExtensionsTest, OrderedSetKeepsFirstOccurrences)
{
    // The later 3 and 1 are dropped where they stand, and nothing is sorted.
    EXPECT_EQ(orderedSet(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(orderedSet(std::vector<std::string>{"tiny", "base", "tiny", "small", "base"}),
              (std::vector<std::string>{"tiny", "base", "small"}));
    EXPECT_TRUE(orderedSet(std::vector<int>{}).empty());
}

} // namespace
} // namespace kestrow
