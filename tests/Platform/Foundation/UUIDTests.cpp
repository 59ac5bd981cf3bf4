#include "Platform/Foundation/UUID.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_set>

namespace platform {
namespace {

TEST(UUIDTest, RandomIdentifiersAreVersion4AndDistinct)
{
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID uuid = UUID::random();
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(UUIDTest, PrintsTheUpperCaseDashedForm)
{
    UUID uuid;
    const std::uint8_t bytes[16] = {0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A,
                                    0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F};
    std::copy(std::begin(bytes), std::end(bytes), uuid.bytes.begin());
    EXPECT_EQ(uuid.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID{}.uuidString(), "00000000-0000-0000-0000-000000000000");

    UUID same = uuid;
    EXPECT_EQ(same, uuid);
    EXPECT_EQ(std::hash<UUID>{}(same), std::hash<UUID>{}(uuid));
    same.bytes[15] ^= 1;
    EXPECT_NE(same, uuid);
}

} // namespace
} // namespace platform
