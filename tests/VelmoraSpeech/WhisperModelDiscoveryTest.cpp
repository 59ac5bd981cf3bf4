/*
 * Builds folder trees that look like installed models and checks which of them discovery reports,
 * under which name and source, and in what order. The fixture points the resources, data and home
 * variables into one temporary folder, so each test starts from three empty places and adds its
 * own models with makeModel(). The cases cover the early end of the scan, the broad roots, links,
 * unreadable folders and the bound on examined entries.
 */
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace velmora::speech {
namespace {

namespace fs = std::filesystem;

// Resources, user data and home inside one temporary folder.
class WhisperModelDiscoveryTest : public ::testing::Test {
protected:
    // The order of these members matters: the paths are built from `temporary`, the variables from
    // the paths, and destruction runs backwards, so the environment objects go before the folder
    // does.
    testsupport::TemporaryFolder temporary;
    const fs::path resources = temporary.path() / "resources";
    const fs::path data = temporary.path() / "data";
    const fs::path home = temporary.path() / "home";
    // The application's own models folder under the user's data; models here count as its own and
    // not as another application's.
    const fs::path own = data / "Velmora Subtitles" / "Models";
    testsupport::ScopedEnvironment resourcesVariable{"VELMORA_RESOURCES_DIR", resources.string()};
    testsupport::ScopedEnvironment dataVariable{"XDG_DATA_HOME", data.string()};
    testsupport::ScopedEnvironment homeVariable{"HOME", home.string()};

    void SetUp() override
    {
        for (const auto& folder : {resources, data, home}) fs::create_directories(folder);
    }

    // A model folder with the three entries (less `without`) and a 100-byte weight file.
    static void makeModel(const fs::path& folder, const std::string& without = "")
    {
        for (const char* name : {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc", "MelSpectrogram.mlmodelc"}) {
            if (name != without) fs::create_directories(folder / name);
        }
        std::ofstream(folder / "AudioEncoder.mlmodelc" / "weight.bin") << std::string(100, 'w');
        // These 50 bytes must stay out of the size: a model made here is expected to report 100,
        // not 150.
        std::ofstream(folder / ".hidden-cache") << std::string(50, 'h');
    }

    static std::vector<std::pair<std::string, std::string>> namesAndSources(const std::vector<DiscoveredWhisperModel>& models)
    {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& model : models) found.emplace_back(model.name, model.sourceApplication);
        return found;
    }
};

TEST_F(WhisperModelDiscoveryTest, ModelsOfTheApplicationEndTheScanBeforeTheBroadRoots)
{
    makeModel(resources / "WhisperModels" / "openai_whisper-small");
    makeModel(own / "whisper-base");
    // A complete model that only the broad scan would reach; its absence from the result shows
    // that the scan ended early.
    makeModel(data / "Elsewhere" / "whisper-large");

    const auto models = WhisperModelDiscovery::discover();

    // The list is ordered by name, so "base" stands before "small".
    EXPECT_EQ(namesAndSources(models),
              (std::vector<std::pair<std::string, std::string>>{{"base", "Velmora"}, {"small", "встроена в приложение"}}));
    EXPECT_EQ(models[0].folder, own / "whisper-base");
    EXPECT_EQ(models[0].sizeBytes, 100) << "hidden files are not counted";
}

TEST_F(WhisperModelDiscoveryTest, BroadRootsFindEachFolderOnceAndSkipHiddenAndPackageContents)
{
    const fs::path otherApplication = data / "Spokenly" / "Models";
    makeModel(otherApplication / "openai_whisper-small.en");
    // Any case of the word "whisper" is enough to be found, but only the lower-case prefix is cut
    // off, so this name stays whole. This folder and the next lead to the same source name.
    makeModel(data / "DaVinci" / "WHISPER-tiny");
    makeModel(data / "Blackmagic" / "Whisper-tiny");
    // Has all three entries but no "whisper" in its name, so it is not taken for a model.
    makeModel(data / "Plain" / "three-entries-no-word");
    // One entry is missing, so this is not a model, and the scan goes on inside it and finds the
    // complete one in `inner`.
    makeModel(data / "Partial" / "whisper-partial", "MelSpectrogram.mlmodelc");
    makeModel(data / "Partial" / "whisper-partial" / "inner" / "whisper-Zeta");
    makeModel(data / ".hidden" / "whisper-hidden");
    // A folder ending in ".app" counts as a package and is not entered, while the plain folder
    // beside it is. Both lie below the hidden ".var", which does not keep the second from being
    // found.
    makeModel(home / ".var" / "app" / "Tool.app" / "whisper-packaged");
    makeModel(home / ".var" / "app" / "org.example.Tool" / "whisper-flat");

    // The folder passed in also lies inside the data root, so its model can be met twice and must
    // still be listed once.
    const auto models = WhisperModelDiscovery::discover(otherApplication);

    // Names sort by character code, capitals first: "WHISPER-tiny" before "Whisper-tiny", and
    // "Zeta" before "flat".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"WHISPER-tiny", "DaVinci Resolve"},
        {"Whisper-tiny", "DaVinci Resolve"},
        {"Zeta", "другое приложение"},
        {"flat", "другое приложение"},
        {"small.en", "Spokenly"},
    };
    EXPECT_EQ(namesAndSources(models), expected);
}

TEST_F(WhisperModelDiscoveryTest, EqualNamesAreAllListedInTheOrderFound)
{
    // Two different folders with one name: duplicates are judged by folder, never by name.
    makeModel(own / "whisper-tiny");
    makeModel(own / "nested" / "whisper-tiny");
    const auto models = WhisperModelDiscovery::discover();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].name, "tiny");
    EXPECT_EQ(models[1].name, "tiny");
    EXPECT_NE(models[0].folder, models[1].folder);
}

TEST_F(WhisperModelDiscoveryTest, LinksAreNeverFollowedAndUnreadableFoldersArePassedOver)
{
    makeModel(data / "Real" / "whisper-real");
    // Following this link would lead back to its own parent without end, and the next one would
    // lead out into the whole file system.
    fs::create_directory_symlink(data, data / "loop");
    fs::create_directory_symlink("/", data / "root");
    const fs::path locked = data / "Locked";
    makeModel(locked / "whisper-locked");
    fs::permissions(locked, fs::perms::none);

    const auto models = WhisperModelDiscovery::discover();
    // Given back before any check, so that the temporary folder can be removed even if one fails.
    fs::permissions(locked, fs::perms::owner_all);

    std::set<std::string> names;
    for (const auto& model : models) names.insert(model.name);
    EXPECT_TRUE(names.contains("real"));
    // Permissions do not hold for root, which reads the locked folder anyway.
    if (::geteuid() != 0) {
        EXPECT_FALSE(names.contains("locked"));
    }
}

TEST_F(WhisperModelDiscoveryTest, NothingAnywhereGivesAnEmptyList) { EXPECT_TRUE(WhisperModelDiscovery::discover().empty()); }

// 100,000 links to one model folder outside the roots: each link is one
// examined entry that counts as a model, so the count shows where the scan stopped.
TEST_F(WhisperModelDiscoveryTest, ALargeRootStopsAtTheEntryBound)
{
    const fs::path model = temporary.path() / "target" / "whisper-target";
    makeModel(model);
    const fs::path broad = data / "Broad";
    fs::create_directories(broad);
    // Far more links than the bound allows. The expected 29,999 models and the "Broad" folder
    // together make 30,000 examined entries, so a scan without the bound would give a much larger
    // count.
    for (int index = 0; index < 100'000; ++index) fs::create_directory_symlink(model, broad / ("whisper-" + std::to_string(index)));

    // The root's first examined entry is the "Broad" folder itself.
    EXPECT_EQ(WhisperModelDiscovery::discover().size(), 29'999u);
}

TEST(WhisperModelDiscoveryNameTest, NamesLoseTheWhisperPrefixes)
{
    // The long prefix goes as a whole, otherwise "openai_whisper-small" would leave
    // "openai_small". The short one is removed wherever it stands and as often as it occurs:
    // "my-whisper-whisper-x" becomes "my-x". Case has to match.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"openai_whisper-small", "small"}, {"whisper-base", "base"},         {"openai_whisper-large-v3_turbo", "large-v3_turbo"},
        {"Whisper-tiny", "Whisper-tiny"},  {"my-whisper-whisper-x", "my-x"},
    };
    for (const auto& [folder, name] : cases) EXPECT_EQ(WhisperModelDiscovery::modelName(folder), name) << folder;
}

} // namespace
} // namespace velmora::speech
