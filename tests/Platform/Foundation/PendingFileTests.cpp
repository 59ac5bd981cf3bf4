/*
 * Checks how abandoned temporary files are swept: by target name, tag, a six-character suffix,
 * file type and, if asked, age. The first two tests create such files by hand. The last one lets
 * PendingFile create its own, so that the names it makes and the names the sweeper looks for
 * cannot drift apart.
 */
#include "Platform/Foundation/PendingFile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::TemporaryFolder;

TEST(PendingFileTest, LeftoversOfThatTargetAndTagAloneAreRemoved)
{
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {".Info.fcpxml.tmp-Ab3xY9", true},       {".Info.fcpxml.tmp-000000", true}, {"Info.fcpxml", false},
        {".Info.fcpxml.tmp-Ab3xY", false},       // too short
        {".Info.fcpxml.tmp-Ab3xY9z", false},     // too long
        {".Info.fcpxml.tmp-Ab_xY9", false},      // not mkostemp's characters
        {".Other.fcpxml.tmp-Ab3xY9", false},     // another target's
        {".Info.fcpxml.old.tmp-Ab3xY9", false},  // a target whose name extends this one
        {".Info.fcpxml.download-Ab3xY9", false}, // another tag's
        {"Info.fcpxml.tmp-Ab3xY9", false},       // not hidden
    };
    TemporaryFolder folder;
    for (const Case& c : cases) std::ofstream(folder / c.name) << "partial";
    // Dir123 and Lnk123 are valid six-character suffixes, so the names match in full and only the
    // file type keeps these two entries.
    fs::create_directory(folder / ".Info.fcpxml.tmp-Dir123");
    fs::create_symlink("Info.fcpxml", folder / ".Info.fcpxml.tmp-Lnk123"); // to a regular file

    PendingFile::removeLeftovers(folder / "Info.fcpxml", "tmp");

    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(folder / ".Info.fcpxml.tmp-Dir123"));
    EXPECT_TRUE(fs::is_symlink(folder / ".Info.fcpxml.tmp-Lnk123"));
}

TEST(PendingFileTest, AMinimumAgeKeepsFilesWrittenSince)
{
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> minimumAge;
        bool youngRemoved;
        bool oldRemoved;
    };
    // The young file was written moments ago and the old one is dated an hour back. A minimum of
    // 120,000 ms falls between them, while no minimum removes both.
    for (const Case& c : {Case{"no minimum age", std::nullopt, true, true}, Case{"two minutes", 120'000ms, false, true}}) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const fs::path young = folder / ".model.bin.download-Ef34Gh";
        const fs::path old = folder / ".model.bin.download-Ab12Cd";
        std::ofstream(young) << "partial";
        std::ofstream(old) << "partial";
        // The time is set back after the write, since writing would set it to now again.
        fs::last_write_time(old, fs::file_time_type::clock::now() - 1h);

        PendingFile::removeLeftovers(folder / "model.bin", "download", c.minimumAge);

        EXPECT_EQ(fs::exists(young), !c.youngRemoved);
        EXPECT_EQ(fs::exists(old), !c.oldRemoved);
    }
}

TEST(PendingFileTest, TheSweeperKnowsThePendingFilesName)
{
    TemporaryFolder folder;
    PendingFile pending(folder / "model.bin", "download");
    ASSERT_TRUE(fs::exists(pending.path()));
    // rfind with position 0 can match only at the start, so a result of 0 means that the name
    // begins with the prefix.
    EXPECT_EQ(pending.path().filename().string().rfind(PendingFile::namePrefix(folder / "model.bin", "download"), 0), 0u);

    // The PendingFile object is still alive here: without a minimum age the sweep removes even a
    // file that is in use.
    PendingFile::removeLeftovers(folder / "model.bin", "download");

    EXPECT_FALSE(fs::exists(pending.path()));
}

} // namespace
} // namespace platform
