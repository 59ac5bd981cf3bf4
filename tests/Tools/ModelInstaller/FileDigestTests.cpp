/*
 * Checks the SHA-256 of a file against known digests by writing each content to a temporary file
 * and hashing it from disk, then checks that a path with no file behind it raises a system error
 * instead of yielding a digest.
 */
#include "tools/ModelInstaller/FileDigest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>

#include "tests/Support/TemporaryFolder.hpp"

namespace velmora::tools {
namespace {

TEST(FileDigestTest, SHA256OfPublishedTestVectors)
{
    // FIPS 180-2's vectors, and one that spans several read buffers.
    const struct {
        // A std::string holds its length, so the long rows can be built by repetition and the
        // empty one is an ordinary row: an empty file has a digest too, and is no error.
        std::string content;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(3'000'000, 'a'), "2a152c894398719c0570f83fac34ac03a0f6e8e474b995c2403aa5434f7b9dd4"},
    };
    testsupport::TemporaryFolder folder;
    for (const auto& [content, digest] : cases) {
        const auto file = folder.path() / "file";
        // The stream is a temporary that dies at the end of the statement, which flushes and
        // closes the file before it is hashed. Truncation matters because the rows share one path.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        // A failure names the row by its length, since printing the content could mean three
        // million letters.
        EXPECT_EQ(FileDigest::sha256(file), digest) << content.size();
    }
}

TEST(FileDigestTest, UnreadableFileFails)
{
    testsupport::TemporaryFolder folder;
    EXPECT_THROW((void)FileDigest::sha256(folder.path() / "absent"), std::system_error);
}

} // namespace
} // namespace velmora::tools
