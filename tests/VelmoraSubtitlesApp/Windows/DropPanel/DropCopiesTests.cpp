/*
 * Checks the two ways a dropped copy is deleted: when the model's input URL moves off it, and in a
 * sweep of the folder that holds such copies. The first test touches only the model after building
 * the DropCopies object, so each deletion has to come from that object following the model. The
 * second calls the static sweep on a folder full of look-alikes that must survive it. Both work on
 * real files in a temporary folder.
 */
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/ProjectViewModelTestAccess.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace velmora::app;
using Access = ProjectViewModelTestAccess;

namespace {

std::filesystem::path write(const std::filesystem::path& file)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is on disk before its path is returned.
    std::ofstream(file) << "<fcpxml/>";
    return file;
}

TEST(DropCopiesTest, ACopyGoesWhenItsProjectIsReplacedOrClosed)
{
    windowstest::ModelFixture f;
    const auto folder = f.folder.path();
    DropCopies copies(*f.model, folder);
    const auto first = write(DropCopies::newCopy(folder));
    const auto second = write(DropCopies::newCopy(folder));
    const auto chosen = write(folder / "Chosen.fcpxml");

    Access::setInputURL(*f.model, first);
    EXPECT_TRUE(std::filesystem::exists(first));
    Access::setInputURL(*f.model, second); // another drop replaces it
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    Access::setInputURL(*f.model, chosen);
    EXPECT_FALSE(std::filesystem::exists(second));
    Access::setInputURL(*f.model, std::nullopt); // a chosen file is the user's
    EXPECT_TRUE(std::filesystem::exists(chosen));

    const auto third = write(DropCopies::newCopy(folder));
    Access::setInputURL(*f.model, third);
    Access::setInputURL(*f.model, std::nullopt); // closed
    EXPECT_FALSE(std::filesystem::exists(third));
}

TEST(DropCopiesTest, OnlyCopiesAreSweptFromTheFolder)
{
    testsupport::TemporaryFolder folder;
    const auto leftover = write(DropCopies::newCopy(folder.path()));
    // The prefix fits and .fcpxml occurs in the name, but the name ends in .keep, so the sweep has
    // to look at the very end.
    const auto other = write(folder.path() / "Velmora-Drop-.fcpxml.keep");
    const auto target = write(folder.path() / "target.txt");
    const auto planted = folder.path() / "Velmora-Drop-link.fcpxml";
    std::filesystem::create_symlink(target, planted);
    std::filesystem::create_directory(folder.path() / "Velmora-Drop-folder.fcpxml");

    DropCopies::removeAll(folder.path());
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Velmora-Drop-folder.fcpxml"));
    EXPECT_TRUE(DropCopies::isCopy(DropCopies::newCopy(folder.path()), folder.path()));
    // The file name is that of a real copy; the other parent folder alone rules it out.
    EXPECT_FALSE(DropCopies::isCopy(folder.path() / "elsewhere" / leftover.filename(), folder.path()));
}

} // namespace
