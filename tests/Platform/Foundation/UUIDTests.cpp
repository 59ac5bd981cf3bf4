/*
 * Checks that random identifiers have the version 4 layout and do not repeat within a thread,
 * across threads or across a fork, and that they print, compare and hash as values. Uniqueness is
 * tested by putting identifiers into a set: a duplicate makes the set smaller than the number
 * made.
 */
#include "Platform/Foundation/UUID.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace platform {
namespace {

std::vector<UUID> randomIdentifiers(std::size_t count)
{
    std::vector<UUID> made(count);
    for (auto& uuid : made) {
        uuid = UUID::random();
    }
    return made;
}

TEST(UUIDTest, RandomIdentifiersAreVersion4AndDistinct)
{
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID uuid = UUID::random();
        // The high half of byte 6 is the version and the top two bits of byte 8 are the variant,
        // binary 10. In E621E1F8-C36C-495A-93FC-0C247A3E6E5F these bytes are 0x49, which gives 4,
        // and 0x93, which gives 0x80.
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

// Many times the identifiers one refill of the random bytes gives.
TEST(UUIDTest, IdentifiersStayDistinctAcrossRefills)
{
    std::unordered_set<UUID> seen;
    int wrongBits = 0;
    for (const auto& uuid : randomIdentifiers(100'000)) {
        // The conditional applies to the whole || expression, so an identifier with either field
        // wrong adds 1.
        wrongBits += (uuid.bytes[6] >> 4) != 4 || (uuid.bytes[8] & 0xC0) != 0x80 ? 1 : 0;
        seen.insert(uuid);
    }
    EXPECT_EQ(wrongBits, 0);
    EXPECT_EQ(seen.size(), 100'000U);
}

TEST(UUIDThreadTest, ThreadsMakeDistinctIdentifiers)
{
    constexpr std::size_t perThread = 5'000;
    std::vector<std::vector<UUID>> made(6);
    std::vector<std::thread> threads;
    // Each thread fills a list of its own, and the outer vector keeps its size while they run, so
    // the references stay valid without a lock. The lists are read after the joins.
    for (auto& list : made) {
        threads.emplace_back([&list] { list = randomIdentifiers(perThread); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::unordered_set<UUID> seen;
    for (const auto& list : made) {
        seen.insert(list.begin(), list.end());
    }
    EXPECT_EQ(seen.size(), made.size() * perThread);
}

// A forked child starts with a copy of its parent's memory: it must not
// repeat the identifiers the parent makes next.
TEST(UUIDTest, ForkedChildMakesIdentifiersOfItsOwn)
{
    constexpr std::size_t count = 64;
    (void)UUID::random();
    // An identifier was drawn before the fork, so the child inherits a generator that has already
    // been used. A fork before first use would not show a repeated state.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the exit handlers and stream buffers copied from
    // the parent, and so never returns into the test runner. Its status tells whether the write
    // was complete.
    if (child == 0) {
        const auto made = randomIdentifiers(count);
        const auto size = static_cast<ssize_t>(made.size() * sizeof(UUID));
        ::_exit(::write(channel[1], made.data(), static_cast<std::size_t>(size)) == size ? 0 : 1);
    }
    ::close(channel[1]);
    const auto parentMade = randomIdentifiers(count);
    std::vector<UUID> childMade(count);
    std::size_t received = 0;
    const auto bytes = count * sizeof(UUID);
    // A pipe read may return only part of the data, so the loop adds up the pieces. The end of the
    // stream can be seen only because the parent closed its own write end before this.
    while (received < bytes) {
        const ssize_t got = ::read(channel[0], reinterpret_cast<char*>(childMade.data()) + received, bytes - received);
        if (got <= 0) {
            break;
        }
        received += static_cast<std::size_t>(got);
    }
    ::close(channel[0]);
    int status = 0;
    // The child is waited for after the pipe is read, so it cannot hang on a full pipe while the
    // parent waits for it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(received, bytes);

    std::unordered_set<UUID> seen(parentMade.begin(), parentMade.end());
    seen.insert(childMade.begin(), childMade.end());
    // 64 from each side must give 128 different identifiers.
    EXPECT_EQ(seen.size(), 2 * count);
}

TEST(UUIDTest, PrintsTheUpperCaseDashedForm)
{
    UUID uuid;
    const std::uint8_t bytes[16] = {0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F};
    std::copy(std::begin(bytes), std::end(bytes), uuid.bytes.begin());
    EXPECT_EQ(uuid.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID{}.uuidString(), "00000000-0000-0000-0000-000000000000");

    UUID same = uuid;
    EXPECT_EQ(same, uuid);
    EXPECT_EQ(std::hash<UUID>{}(same), std::hash<UUID>{}(uuid));
    // One changed bit, 0x5F to 0x5E in the last byte, is enough to make two identifiers differ.
    same.bytes[15] ^= 1;
    EXPECT_NE(same, uuid);
}

} // namespace
} // namespace platform
