/*
 * Drives a ModelManager through downloading, prewarming, loading and unloading against a fake
 * loader, and checks the order of state changes, the resulting path, the log lines and the errors.
 * The fixture shares one loader and one downloader with the manager and records the transitions
 * its callback reports. Tests steer the loader through its folder, failure flags and hooks, then
 * read back its call counts. A prewarm or load needs a path, which comes from the loader's folder
 * or from a download. The last test leaves the fixture aside to run two threads against one
 * manager.
 */
#include "KestrowCore/ModelManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KestrowCore/KestrowCoreError.hpp"
#include "tests/Support/LogCapture.hpp"

namespace kestrow {
namespace {

using testsupport::LogCapture;
using Transition = std::pair<ModelState, ModelState>;

// Stands in for a real loader without touching disk or network: it counts or records calls and
// throws on request. Counting comes before the hooks and the throws, so failed attempts are
// included in the numbers.
class FakeLoader : public ModelLoader {
public:
    // Empty means there is no local model, so the manager has to download before it can load. When
    // set, it serves as the model path without a download.
    std::optional<std::string> folder;
    bool failDownload = false;
    bool failLoad = false;
    // Runs inside downloadModels and loadModels, to look at the manager mid-step.
    std::function<void()> duringDownload;
    std::function<void()> duringLoad;

    std::optional<std::string> modelFolderPath() const override { return folder; }

    std::string downloadModels(ModelDownloader& downloader, const ModelDownloader::ProgressCallback& progressCallback) override
    {
        ++downloads;
        // Only the address is kept, to compare with the fixture's downloader. Nothing is called on
        // it, so the downloader's URL is not contacted from here.
        seenDownloader = &downloader;
        // The callback may be empty, as when downloadModels() is called without arguments.
        // Otherwise exactly one report is sent, which the download test counts.
        if (progressCallback) progressCallback(platform::Progress(1));
        if (duringDownload) duringDownload();
        if (failDownload) throw std::runtime_error("network down");
        return "/cache/models/owner/name";
    }

    void loadModels(const std::string& atPath, bool prewarm) override
    {
        {
            // The lock covers only the recording. It is released before the hook runs, so a hook
            // may call loadCalls() without deadlocking on this non-recursive mutex.
            std::lock_guard lock(mutex);
            loads.emplace_back(atPath, prewarm);
        }
        if (duringLoad) duringLoad();
        if (failLoad) throw std::runtime_error("bad model");
    }

    void unloadModels() noexcept override { ++unloads; }

    // Returns a copy made under the lock, so the caller can compare it while other threads may
    // still be adding entries.
    std::vector<std::pair<std::string, bool>> loadCalls() const
    {
        std::lock_guard lock(mutex);
        return loads;
    }

    // Atomic because the concurrency test runs the manager on two threads that share one loader.
    std::atomic<int> downloads{0};
    std::atomic<int> unloads{0};
    ModelDownloader* seenDownloader = nullptr;

private:
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, bool>> loads;
};

// A derived manager: can put itself into any state, and names itself in messages.
class TestManager : public ModelManager {
public:
    using ModelManager::ModelManager;
    // Jumps straight to a state without the work that normally leads there, so no path is set and
    // the loader is not called. The transition callback still fires if the state differs.
    void force(ModelState state) { setModelState(state); }
};

class ModelManagerTest : public ::testing::Test {
protected:
    ModelManagerTest()
    {
        // Registered in the constructor body, when all members already exist, so transitions is
        // ready before the first callback can arrive.
        manager.setModelStateCallback([this](ModelState from, ModelState to) { transitions.emplace_back(from, to); });
    }

    std::shared_ptr<FakeLoader> loader = std::make_shared<FakeLoader>();
    std::shared_ptr<ModelDownloader> downloader =
        std::make_shared<ModelDownloader>("http://127.0.0.1:9", "owner/name", std::nullopt, "main", false);
    // Must stay below loader and downloader: members are initialized in declaration order, and the
    // manager would otherwise be built from pointers that do not exist yet.
    TestManager manager{loader, downloader};
    std::vector<Transition> transitions;
};

TEST_F(ModelManagerTest, StartsUnloadedWithoutPath)
{
    EXPECT_EQ(manager.modelState(), ModelState::unloaded);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_FALSE(manager.modelPath());
    EXPECT_FALSE(manager.modelFolder());
    // Set after the manager was built, to show that modelFolder() asks the loader on each call
    // rather than remembering an answer from construction.
    loader->folder = "/models/tiny";
    EXPECT_EQ(manager.modelFolder(), std::filesystem::path("/models/tiny"));
}

TEST_F(ModelManagerTest, PrewarmWithModelFolderThenLoad)
{
    loader->folder = "/models/tiny";
    manager.prewarmModels();
    // With a local folder the state goes from unloaded directly to downloaded, with no downloading
    // step between, and only then to prewarming.
    EXPECT_EQ(transitions, (std::vector<Transition>{{ModelState::unloaded, ModelState::downloaded},
                                                    {ModelState::downloaded, ModelState::prewarming},
                                                    {ModelState::prewarming, ModelState::prewarmed}}));
    EXPECT_EQ(loader->downloads.load(), 0);
    EXPECT_EQ(manager.modelPath(), std::filesystem::path("/models/tiny"));

    transitions.clear();
    manager.loadModels();
    EXPECT_EQ(transitions,
              (std::vector<Transition>{{ModelState::prewarmed, ModelState::loading}, {ModelState::loading, ModelState::loaded}}));
    // Both calls use the same path and differ in the flag: true for the prewarm, false for the
    // real load. Being prewarmed does not replace loading.
    EXPECT_EQ(loader->loadCalls(), (std::vector<std::pair<std::string, bool>>{{"/models/tiny", true}, {"/models/tiny", false}}));
    EXPECT_TRUE(manager.isLoaded());
}

TEST_F(ModelManagerTest, DownloadThroughTheLoader)
{
    LogCapture log(Logging::LogLevel::info);
    int progressReports = 0;
    manager.downloadModels([&](const platform::Progress&) { ++progressReports; });
    EXPECT_EQ(transitions, (std::vector<Transition>{{ModelState::unloaded, ModelState::downloading},
                                                    {ModelState::downloading, ModelState::downloaded}}));
    EXPECT_EQ(loader->seenDownloader, downloader.get());
    EXPECT_EQ(progressReports, 1);
    EXPECT_EQ(manager.modelPath(), std::filesystem::path("/cache/models/owner/name"));
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"[TestManager] Starting download process...",
                                                        "[TestManager] Models downloaded to /cache/models/owner/name"}));
}

TEST_F(ModelManagerTest, LoaderFailuresFallBackToUnloadedAndPassOn)
{
    // Each row ends in unloaded, which is also where the next one starts. The loader has no
    // folder, so the first row's load has to download and fails there, before loading is reached.
    const struct {
        bool failDownload;
        bool prewarm;
        Transition last;
        const char* logged;
        const char* error;
    } cases[] = {
        {true,
         false,
         {ModelState::downloading, ModelState::unloaded},
         "[TestManager] Failed to download models: network down",
         "network down"},
        {false, false, {ModelState::loading, ModelState::unloaded}, "[TestManager] Failed to load models: bad model", "bad model"},
        {false, true, {ModelState::prewarming, ModelState::unloaded}, "[TestManager] Failed to prewarm models: bad model", "bad model"},
    };
    for (const auto& c : cases) {
        loader->failDownload = c.failDownload;
        // Exactly one of the two failures is active per row, so the error text shows which step
        // threw.
        loader->failLoad = !c.failDownload;
        transitions.clear();
        LogCapture log(Logging::LogLevel::error);
        try {
            if (c.prewarm) manager.prewarmModels();
            else manager.loadModels();
            // Reached only if nothing was thrown. FAIL() records the failure and returns from the
            // test, so the catch below does not see it.
            FAIL() << c.logged;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
        // Only the last transition is compared, since the steps before the failure differ between
        // rows.
        EXPECT_EQ(transitions.back(), c.last) << c.logged;
        EXPECT_EQ(manager.modelState(), ModelState::unloaded);
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.logged});
    }
}

TEST_F(ModelManagerTest, RefusesPrewarmAndLoadInBusyOrWrongStates)
{
    // A path is available, so a refusal can come only from the state and not from a missing model.
    loader->folder = "/models/tiny";
    // The four busy states refuse both calls. Loaded appears only with prewarm set to true,
    // because prewarming a loaded model is refused as well.
    const struct {
        ModelState state;
        bool prewarm;
    } cases[] = {
        {ModelState::unloading, true},  {ModelState::loading, true},     {ModelState::loaded, true},
        {ModelState::prewarming, true}, {ModelState::downloading, true}, {ModelState::unloading, false},
        {ModelState::loading, false},   {ModelState::prewarming, false}, {ModelState::downloading, false},
    };
    for (const auto& c : cases) {
        manager.force(c.state);
        const std::string expected =
            std::string(c.prewarm ? "Cannot prewarm in state: " : "Cannot load in state: ") + std::string(description(c.state));
        try {
            if (c.prewarm) manager.prewarmModels();
            else manager.loadModels();
            FAIL() << expected;
        } catch (const KestrowCoreError& error) {
            EXPECT_EQ(error, KestrowCoreError::invalidConfiguration(expected));
        }
        // A refused call must leave the state as it was, unlike a loader failure, which drops it
        // to unloaded.
        EXPECT_EQ(manager.modelState(), c.state);
    }
    EXPECT_TRUE(loader->loadCalls().empty());
}

TEST_F(ModelManagerTest, PrewarmOrLoadWithoutAnyPathFails)
{
    for (const bool prewarm : {true, false}) {
        // Forcing downloaded skips the real download, so the state claims a model while neither
        // modelPath() nor the loader's folder can give one.
        manager.force(ModelState::downloaded);
        try {
            if (prewarm) manager.prewarmModels();
            else manager.loadModels();
            FAIL();
        } catch (const KestrowCoreError& error) {
            EXPECT_STREQ(error.what(), "No model path available. Call downloadModels() first, or provide modelFolder.");
        }
        // The missing path is found before the state moves on, so it stays downloaded instead of
        // falling back to unloaded.
        EXPECT_EQ(manager.modelState(), ModelState::downloaded);
    }
}

TEST_F(ModelManagerTest, DownloadWhenNotUnloadedOnlyLogs)
{
    for (const ModelState state : {ModelState::downloaded, ModelState::loaded}) {
        manager.force(state);
        LogCapture log(Logging::LogLevel::debug);
        manager.downloadModels();
        // Comparing the whole list also proves that the skip is the only thing logged at debug
        // level.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"[TestManager] Models already downloaded (state: " +
                                                           std::string(description(state)) + "), skipping download"});
    }
    EXPECT_EQ(loader->downloads.load(), 0);
}

TEST_F(ModelManagerTest, UnloadOnlyFromLoadedOrPrewarmedAndKeepsThePath)
{
    manager.downloadModels();
    transitions.clear();
    // The state is downloaded here, with nothing in memory to release, so the call is ignored: no
    // transition and no call to the loader.
    manager.unloadModels();
    EXPECT_TRUE(transitions.empty());
    EXPECT_EQ(loader->unloads.load(), 0);

    manager.loadModels();
    transitions.clear();
    manager.unloadModels();
    EXPECT_EQ(transitions,
              (std::vector<Transition>{{ModelState::loaded, ModelState::unloading}, {ModelState::unloading, ModelState::unloaded}}));
    EXPECT_EQ(loader->unloads.load(), 1);
    // Unloading releases the models but keeps the download's path.
    EXPECT_EQ(manager.modelPath(), std::filesystem::path("/cache/models/owner/name"));
}

TEST_F(ModelManagerTest, AvailabilityWhileLoadingAndWhenPrewarmed)
{
    loader->folder = "/models/tiny";
    manager.prewarmModels();
    // Prewarmed does not count as available, although the loading state that follows does.
    EXPECT_FALSE(manager.isAvailable());
    bool availableWhileLoading = false;
    // Runs inside the loader's loadModels, the one moment when the manager can be seen in the
    // loading state. It must then be available but not yet loaded.
    loader->duringLoad = [&] { availableWhileLoading = manager.isAvailable() && !manager.isLoaded(); };
    manager.loadModels();
    EXPECT_TRUE(availableWhileLoading);
}

TEST_F(ModelManagerTest, SettingTheSameStateTellsNobody)
{
    manager.force(ModelState::unloaded);
    EXPECT_TRUE(transitions.empty());
}

TEST_F(ModelManagerTest, EnsureLoadedSkipsWhatIsDoneAndNeverPrewarms)
{
    manager.force(ModelState::loaded);
    manager.ensureModelsLoaded();
    EXPECT_TRUE(loader->loadCalls().empty());

    loader->folder = "/models/tiny";
    // The state is forced anew on each pass because the previous pass ended in loaded, which would
    // make the call return without loading.
    for (const ModelState state : {ModelState::prewarmed, ModelState::downloaded}) {
        manager.force(state);
        LogCapture log(Logging::LogLevel::debug);
        manager.ensureModelsLoaded();
        // The skip message comes first because ensureModelsLoaded() goes through the download step
        // even when it has nothing to do there.
        EXPECT_EQ(log.messages().front(),
                  "[TestManager] Models already downloaded (state: " + std::string(description(state)) + "), skipping download");
        EXPECT_EQ(loader->loadCalls().back(), (std::pair<std::string, bool>{"/models/tiny", false}));
        EXPECT_TRUE(manager.isLoaded());
    }
    EXPECT_EQ(loader->downloads.load(), 0);
    EXPECT_EQ(loader->loadCalls().size(), 2u);
}

TEST_F(ModelManagerTest, EnsureLoadedRetriesAfterAFailedRun)
{
    loader->failDownload = true;
    EXPECT_THROW(manager.ensureModelsLoaded(), std::runtime_error);
    loader->failDownload = false;
    manager.ensureModelsLoaded();
    // Two downloads, one failed and one successful: the first error is not remembered, and the
    // second call starts over from unloaded.
    EXPECT_EQ(loader->downloads.load(), 2);
    EXPECT_TRUE(manager.isLoaded());
}

TEST(ModelManagerConcurrencyTest, ConcurrentEnsureLoadedDownloadsAndLoadsOnce)
{
    auto loader = std::make_shared<FakeLoader>();
    auto downloader = std::make_shared<ModelDownloader>("http://127.0.0.1:9", "owner/name", std::nullopt, "main", false);
    ModelManager manager(loader, downloader);
    // The latches force an overlap. The first thread signals from inside the download and then
    // waits there until the second thread has started. They are declared before the threads, so
    // they outlive them.
    std::latch downloading(1);
    std::latch secondStarted(1);
    loader->duringDownload = [&] {
        downloading.count_down();
        secondStarted.wait();
    };
    std::jthread first([&] { manager.ensureModelsLoaded(); });
    // Holds back the second thread until the first is inside the download, which fixes which of
    // them does the work.
    downloading.wait();
    std::jthread second([&] {
        secondStarted.count_down();
        manager.ensureModelsLoaded();
    });
    // Both threads must have finished before the counts are read, or the second caller's work
    // could be missed.
    first.join();
    second.join();
    EXPECT_EQ(loader->downloads.load(), 1);
    EXPECT_EQ(loader->loadCalls().size(), 1u);
    EXPECT_TRUE(manager.isLoaded());
}

} // namespace
} // namespace kestrow
