#include "VelmoraSubtitlesApp/CrashMarker.hpp"

#include "tests/Support/PipeWatchdog.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// Only files this program would have written count: an abandoned regular marker does; the
// live marker, a named pipe, a folder and a link under a marker's name do not, and stay.
TEST(CrashMarkerTest, CollectsOnlyAbandonedRegularMarkers)
{
    testsupport::TemporaryFolder folder;
    const auto live = CrashMarker::create(folder.path());
    ASSERT_TRUE(live);
    std::ofstream(folder / "session-1-gone.marker") << "";
    ASSERT_EQ(::mkfifo((folder / "session-2-pipe.marker").c_str(), 0600), 0);
    fs::create_directory(folder / "session-3-folder.marker");
    std::ofstream(folder / "elsewhere") << "";
    fs::create_symlink(folder / "elsewhere", folder / "session-4-link.marker");

    std::size_t collected = 0;
    EXPECT_FALSE(testsupport::callReleasingPipe(folder / "session-2-pipe.marker",
                                                [&] { collected = CrashMarker::collectAbandoned(folder.path()); }));
    EXPECT_EQ(collected, 1u);
    EXPECT_FALSE(fs::exists(folder / "session-1-gone.marker"));
    EXPECT_TRUE(fs::exists(live->file()));
    EXPECT_TRUE(fs::is_fifo(folder / "session-2-pipe.marker"));
    EXPECT_TRUE(fs::is_directory(folder / "session-3-folder.marker"));
    EXPECT_TRUE(fs::is_symlink(folder / "session-4-link.marker"));
    EXPECT_TRUE(fs::exists(folder / "elsewhere"));
}

} // namespace
} // namespace velmora::app
