/*
 * Checks reading of whole files under a byte limit, where pipes, folders and devices are refused
 * and symbolic links are followed or refused as the caller asks. A table runs paths through a
 * helper that turns a result or a thrown error into one comparable value. Separate tests cover
 * kernel files, whose reported size cannot be relied on, and the open descriptor with its move and
 * its error text.
 */
#include "Platform/Foundation/RegularFile.hpp"

#include "Platform/Foundation/RegularFileError.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/Support/PipeWatchdog.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using Links = RegularFile::Links;

// The temporary stream is closed at the end of the statement, so the bytes are on disk when the
// function returns.
void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// What reading a path gives: its bytes, or the error's case.
struct Outcome {
    std::optional<std::string> bytes;
    std::optional<RegularFileError::Case> error;
    std::string message;
};

// Opening a pipe that has no writer can block, so the read runs inside callReleasingPipe, which is
// expected to return false. A RegularFileError skips that check and is recorded instead; an
// exception of another type passes on and fails the test.
Outcome readOutcome(const fs::path& path, std::size_t limit, Links links)
{
    Outcome outcome;
    try {
        EXPECT_FALSE(testsupport::callReleasingPipe(path, [&] { outcome.bytes = readRegularFile(path, limit, links); }));
    } catch (const RegularFileError& error) {
        outcome.error = error.kind();
        outcome.message = error.what();
    }
    return outcome;
}

TEST(RegularFileTest, ReadsOnlyRegularFilesWithinTheLimit)
{
    testsupport::TemporaryFolder folder;
    writeFile(folder / "text", "twelve bytes");
    writeFile(folder / "empty", "");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");
    for (const char* name : {"text", "empty", "pipe", "folder"}) fs::create_symlink(folder / name, folder / (std::string(name) + "-link"));
    // /dev/zero never reaches an end, so it has to be refused by its type and not by reading up to
    // the limit.
    fs::create_symlink("/dev/zero", folder / "device-link");

    using Case = RegularFileError::Case;
    // One of bytes and error is set in each row. An empty file expects an empty string, which
    // differs from having no bytes.
    struct Row {
        const char* name;
        std::size_t limit;
        Links links;
        std::optional<std::string> bytes;
        std::optional<Case> error;
    };
    // The limit is inclusive: the 12 bytes of "text" pass at 12 and fail at 11, and an empty file
    // passes at 0. With Links::refuse a link to a readable file gives notRegular, the same case as
    // a pipe.
    const std::vector<Row> rows = {
        {"text", 12, Links::follow, "twelve bytes", {}},
        {"text", 11, Links::follow, {}, Case::tooLarge},
        {"empty", 0, Links::follow, "", {}},
        {"pipe", 1024, Links::follow, {}, Case::notRegular},
        {"folder", 1024, Links::follow, {}, Case::notRegular},
        {"missing", 1024, Links::follow, {}, Case::unreadable},
        {"text-link", 12, Links::follow, "twelve bytes", {}},
        {"text-link", 11, Links::follow, {}, Case::tooLarge},
        {"empty-link", 0, Links::follow, "", {}},
        {"pipe-link", 1024, Links::follow, {}, Case::notRegular},
        {"folder-link", 1024, Links::follow, {}, Case::notRegular},
        {"device-link", 1024, Links::follow, {}, Case::notRegular},
        {"text", 12, Links::refuse, "twelve bytes", {}},
        {"text-link", 12, Links::refuse, {}, Case::notRegular},
        {"pipe-link", 1024, Links::refuse, {}, Case::notRegular},
        {"device-link", 1024, Links::refuse, {}, Case::notRegular},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.links == Links::refuse ? " without links" : "") + ", limit " + std::to_string(row.limit));
        const fs::path path = folder / row.name;
        const Outcome outcome = readOutcome(path, row.limit, row.links);
        EXPECT_EQ(outcome.bytes, row.bytes);
        EXPECT_EQ(outcome.error, row.error) << outcome.message;
        if (outcome.error) {
            // The message begins with the path that was asked for, so for a link it names the link
            // and not what it points to.
            EXPECT_EQ(outcome.message.rfind(path.string() + ": ", 0), 0u) << outcome.message;
        }
    }
    const Outcome device = readOutcome("/dev/zero", 1024, Links::follow);
    EXPECT_EQ(device.error, Case::notRegular);
    EXPECT_EQ(device.message, "/dev/zero: not a regular file");
}

// Kernel files report a size of 0 and have more: the limit holds while reading.
TEST(RegularFileTest, LimitHoldsForFilesLargerThanTheirReportedSize)
{
    const fs::path status = "/proc/self/status";
    // The test means something only while the reported size is 0: a limit checked against that
    // size alone would let the 16-byte read through.
    ASSERT_EQ(fs::file_size(status), 0u);
    EXPECT_NE(readRegularFile(status, 1 << 20).find("Name:"), std::string::npos);
    try {
        (void)readRegularFile(status, 16);
        ADD_FAILURE() << "no error";
    } catch (const RegularFileError& error) {
        EXPECT_EQ(error.kind(), RegularFileError::Case::tooLarge);
        EXPECT_STREQ(error.what(), "/proc/self/status: larger than 16 bytes");
    }
}

TEST(RegularFileTest, OpenKeepsTheDescriptorAndSize)
{
    testsupport::TemporaryFolder folder;
    writeFile(folder / "text", "abc");
    RegularFile file = RegularFile::open(folder / "text");
    EXPECT_GE(file.descriptor(), 0);
    EXPECT_EQ(file.size(), 3u);
    RegularFile moved = std::move(file);
    // The move hands the descriptor over and leaves -1 behind, so the two objects do not both own
    // it.
    EXPECT_EQ(file.descriptor(), -1);
    EXPECT_EQ(moved.read(3), "abc");
    try {
        (void)RegularFile::open(folder / "missing");
        ADD_FAILURE() << "no error";
    } catch (const RegularFileError& error) {
        // Comparing with std::errc goes through the portable condition, so the code's own category
        // does not matter.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        // The system's part follows the locale ("Нет такого файла или каталога" on a Russian desktop).
        EXPECT_EQ(error.reason(), "cannot be read (" + std::make_error_code(std::errc::no_such_file_or_directory).message() + ")");
    }
}

} // namespace
} // namespace platform
