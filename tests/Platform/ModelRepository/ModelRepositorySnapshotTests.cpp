/*
 * Downloads files from a fake repository into a scratch cache and checks what is on disk
 * afterwards, when a transfer succeeds, fails, stalls, is cancelled or resumes. A typical test
 * gives one file a server behaviour, takes a snapshot, then compares the folder's contents and the
 * server's download counts with what should have happened. Many take a second snapshot with normal
 * behaviour, since a failure must not spoil the next attempt. Clients are built anew from the
 * fixture for most calls, so what one snapshot knows of an earlier one comes from the cache
 * folder.
 */
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/ModelRepository/ModelRepositoryClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>

#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "tests/Platform/ModelRepository/ModelRepositoryTestSupport.hpp"
#include "tools/WhisperModelGenerator.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testing::filesBelow;
using testing::readFile;
using testing::RepositoryFixture;
using Behaviour = testsupport::FakeModelRepository::Behaviour;

class ModelRepositorySnapshotTest : public RepositoryFixture, public ::testing::Test {
protected:
    // Sizes differ so that totals and cut-off points can be told apart: the two files below "tiny"
    // come to 3000 + 5000 = 8000 bytes.
    ModelRepositorySnapshotTest()
    {
        repository.addFile("config.json", R"({"name": "test"})");
        repository.addFile("tiny/model.bin", std::string(3000, 'm'));
        repository.addFile("tiny/sub/weights.bin", std::string(5000, 'w'));
        repository.addFile("small/model.bin", "small");
    }
};

TEST_F(ModelRepositorySnapshotTest, FetchesMatchingFilesIntoTheRepositoryFolder)
{
    // Starting at -1 makes the checks fail if progress is never reported.
    std::int64_t lastCompleted = -1;
    std::int64_t total = -1;
    const fs::path folder = client().snapshot("owner/name", "main", {"tiny/*"}, [&](const Progress& progress) {
        lastCompleted = progress.completedUnitCount();
        total = progress.totalUnitCount();
    });
    EXPECT_EQ(folder, repoFolder());
    EXPECT_EQ(filesBelow(folder), (std::set<std::string>{"tiny/model.bin", "tiny/sub/weights.bin"}));
    EXPECT_EQ(readFile(folder / "tiny/sub/weights.bin"), std::string(5000, 'w'));
    // Progress counts bytes of the matching files alone: config.json and small/model.bin are not
    // part of the 8000.
    EXPECT_EQ(total, 8000);
    EXPECT_EQ(lastCompleted, 8000);
}

TEST_F(ModelRepositorySnapshotTest, FilesLargerThanTheListingBoundArrive)
{
    // One megabyte over the 32 MB bound on listings, which must not apply to the files themselves.
    const std::size_t size = 33u * 1024 * 1024;
    repository.addFile("large/weight.bin", std::string(size, 'L'));
    const fs::path folder = client().snapshot("owner/name", "main", {"large/*"});
    EXPECT_EQ(fs::file_size(folder / "large/weight.bin"), size);
}

TEST_F(ModelRepositorySnapshotTest, CompleteFilesAreNotFetchedAgain)
{
    (void)client().snapshot("owner/name", "main", {"*"});
    (void)client().snapshot("owner/name", "main", {"*"});
    // Still one download after two snapshots: the second one recognised the local copy as
    // complete.
    EXPECT_EQ(repository.downloads("tiny/model.bin"), 1);
    EXPECT_EQ(repository.downloads("config.json"), 1);
}

TEST_F(ModelRepositorySnapshotTest, ChangedOrDamagedFilesAreFetchedAgain)
{
    (void)client().snapshot("owner/name", "main", {"*"});
    // Both contents have the same length, so a comparison of sizes would miss the change; the new
    // etag gives it away.
    repository.addFile("config.json", R"({"name": "tset"})", "\"new-etag\""); // same size, new content
    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before the next snapshot looks at the file.
    std::ofstream(repoFolder() / "tiny/model.bin") << "short";                // damaged locally
    (void)client().snapshot("owner/name", "main", {"*"});
    EXPECT_EQ(readFile(repoFolder() / "config.json"), R"({"name": "tset"})");
    EXPECT_EQ(readFile(repoFolder() / "tiny/model.bin"), std::string(3000, 'm'));
    // The untouched file keeps its single download: one stale file does not cause the whole set to
    // be fetched again.
    EXPECT_EQ(repository.downloads("tiny/sub/weights.bin"), 1);
}

TEST_F(ModelRepositorySnapshotTest, FollowsRedirectsOfFiles)
{
    // The content must come from the redirect's target and still be stored under the name that was
    // listed.
    repository.setBehaviour("small/model.bin", Behaviour::redirected);
    (void)client().snapshot("owner/name", "main", {"small/*"});
    EXPECT_EQ(readFile(repoFolder() / "small/model.bin"), "small");
}

TEST_F(ModelRepositorySnapshotTest, FailedFileLeavesNothingUnderItsNameAndTheNextSnapshotFetchesIt)
{
    // One failure breaks off the body, the other is an error from the server; both must leave the
    // same clean state.
    for (const Behaviour failure : {Behaviour::truncated, Behaviour::failing}) {
        repository.setBehaviour("tiny/sub/weights.bin", failure);
        EXPECT_ANY_THROW((void)client().snapshot("owner/name", "main", {"tiny/*"}));
        EXPECT_FALSE(fs::exists(repoFolder() / "tiny/sub/weights.bin"));
        // Hidden temporary files count in filesBelow, so this also proves that the partial
        // download is gone.
        EXPECT_EQ(filesBelow(repoFolder() / "tiny/sub"), std::set<std::string>{});

        repository.setBehaviour("tiny/sub/weights.bin", Behaviour::normal);
        (void)client().snapshot("owner/name", "main", {"tiny/*"});
        EXPECT_EQ(readFile(repoFolder() / "tiny/sub/weights.bin"), std::string(5000, 'w'));
        // Without this the next round would find a complete file, fetch nothing and never meet its
        // failure.
        fs::remove(repoFolder() / "tiny/sub/weights.bin");
    }
}

TEST_F(ModelRepositorySnapshotTest, TruncatedFileIsRefused)
{
    repository.setBehaviour("tiny/model.bin", Behaviour::truncated);
    EXPECT_ANY_THROW((void)client().snapshot("owner/name", "main", {"tiny/model.bin"}));
    // The whole repository folder is checked, as this was the only file requested.
    EXPECT_EQ(filesBelow(repoFolder()), std::set<std::string>{});
}

TEST_F(ModelRepositorySnapshotTest, CancelledDownloadLeavesNoFileAndStartsAgainNextTime)
{
    repository.setBehaviour("tiny/sub/weights.bin", Behaviour::held);
    std::stop_source stop;
    // Stops the download only once the server is holding the request, so the cancellation lands in
    // mid-transfer without relying on a sleep. The thread is declared after the stop source it
    // refers to, so it is joined before that source is destroyed.
    std::jthread canceller([&] {
        repository.loopback().waitUntilHeld();
        stop.request_stop();
    });
    // The empty braces are the progress handler, which has to be passed to reach the stop token.
    EXPECT_THROW((void)client().snapshot("owner/name", "main", {"tiny/sub/*"}, {}, stop.get_token()), CancellationError);
    EXPECT_EQ(filesBelow(repoFolder()), std::set<std::string>{});

    repository.setBehaviour("tiny/sub/weights.bin", Behaviour::normal);
    (void)client().snapshot("owner/name", "main", {"tiny/sub/*"});
    EXPECT_EQ(readFile(repoFolder() / "tiny/sub/weights.bin"), std::string(5000, 'w'));
}

TEST_F(ModelRepositorySnapshotTest, StalledFileTimesOut)
{
    // The server holds the response and nobody cancels, so the one-second stall limit is what ends
    // the call.
    repository.setBehaviour("tiny/model.bin", Behaviour::held);
    try {
        (void)client(std::nullopt, std::nullopt, HttpTimeouts{.stall = std::chrono::seconds(1)})
            .snapshot("owner/name", "main", {"tiny/model.bin"});
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Case::timedOut);
    }
    EXPECT_EQ(filesBelow(repoFolder()), std::set<std::string>{});
}

TEST_F(ModelRepositorySnapshotTest, BodiesBeyondTheAnnouncedSizeOrTheDeadlineAreCutOff)
{
    // The deadline is its floor alone at this rate; neither server ends by itself.
    const HttpTimeouts timeouts{.deadlineFloor = std::chrono::milliseconds(300),
                                .deadlineBytesPerSecond = std::numeric_limits<std::uint64_t>::max()};
    // The endless body runs past the 3000 bytes of the file and fails for its size. The trickling
    // one keeps sending, so waiting for a silence would not end it, and the 300 ms deadline has
    // to.
    for (const auto& [behaviour, failure] :
         {std::pair{Behaviour::endless, HttpError::Case::bodyTooLarge}, std::pair{Behaviour::trickling, HttpError::Case::timedOut}}) {
        repository.setBehaviour("tiny/model.bin", behaviour);
        try {
            (void)client(std::nullopt, std::nullopt, timeouts).snapshot("owner/name", "main", {"tiny/model.bin"});
            FAIL() << static_cast<int>(behaviour);
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), failure) << error.what();
        }
        EXPECT_EQ(filesBelow(repoFolder()), std::set<std::string>{});
    }
}

// Sizes are settled for all matching files before the first transfer starts.
TEST_F(ModelRepositorySnapshotTest, FileOfUnannouncedSizeIsRefusedBeforeAnyDownload)
{
    repository.setBehaviour("tiny/sub/weights.bin", Behaviour::unsized);
    try {
        (void)client().snapshot("owner/name", "main", {"tiny/*"});
        FAIL();
    } catch (const ModelRepositoryError& error) {
        EXPECT_EQ(error.kind(), ModelRepositoryError::Case::unannouncedSize);
        EXPECT_EQ(error.subject(), "tiny/sub/weights.bin");
    }
    // This file's size is known and it could have been fetched, but one unsized file stops the
    // snapshot before any of them.
    EXPECT_EQ(repository.downloads("tiny/model.bin"), 0);
    EXPECT_EQ(repository.downloads("tiny/sub/weights.bin"), 0);
}

TEST_F(ModelRepositorySnapshotTest, SymbolicLinksInsideTheCacheAreNotWrittenThrough)
{
    // A link at the top of the cache, one deep inside the repository's folder, and one in the
    // separate metadata tree: a check of the final folder alone would miss the first and the last.
    for (const char* planted : {"models", "models/owner/name/tiny", "metadata/owner/name"}) {
        // A new cache for each case, so that a link from an earlier one cannot be the cause of the
        // refusal.
        testsupport::TemporaryFolder scratch;
        const ModelRepositoryClient fresh(scratch.path(), std::nullopt, repository.endpoint());
        testsupport::TemporaryFolder outside;
        // Only the parent is created, because the link itself must take the last component's
        // place.
        fs::create_directories((scratch.path() / planted).parent_path());
        fs::create_directory_symlink(outside.path(), scratch.path() / planted);
        try {
            (void)fresh.snapshot("owner/name", "main", {"tiny/*"});
            FAIL() << planted;
        } catch (const ModelRepositoryError& error) {
            EXPECT_EQ(error.kind(), ModelRepositoryError::Case::localCopyFailed) << planted;
            EXPECT_NE(std::string(error.what()).find("symbolic link"), std::string::npos) << error.what();
        }
        // The link's target stays empty, so the refusal came before any write went through it.
        EXPECT_EQ(filesBelow(outside.path()), std::set<std::string>{}) << planted;
    }
}

TEST_F(ModelRepositorySnapshotTest, FileSystemFailuresOfTheLocalCopyAreRefusalsNamingTheCause)
{
    // A file where the listing needs a folder.
    fs::create_directories(repoFolder());
    // A regular file takes the name of the folder that "tiny/model.bin" needs, so creating that
    // folder must fail.
    std::ofstream(repoFolder() / "tiny") << "in the way";
    try {
        (void)client().snapshot("owner/name", "main", {"tiny/*"});
        FAIL();
    } catch (const ModelRepositoryError& error) {
        EXPECT_EQ(error.kind(), ModelRepositoryError::Case::localCopyFailed);
        EXPECT_NE(std::string(error.what()).find("tiny"), std::string::npos) << error.what();
    }
}

TEST_F(ModelRepositorySnapshotTest, AKeptPartialDownloadResumesOnlyWhileTheFileIsUnchanged)
{
    // The range is what the second request must ask for: the rest from byte 1500 when the etag
    // still matches, and no range, meaning the whole file, when it has changed.
    const struct {
        const char* name;
        bool changed;
        std::string range;
    } cases[] = {
        {"unchanged", false, "bytes=1500-"},
        {"changed", true, ""},
    };
    for (const auto& example : cases) {
        const testsupport::TemporaryFolder scratch;
        testsupport::FakeModelRepository served;
        // The halves differ, so a resumed file that repeated the first half or joined the parts at
        // the wrong place would not compare equal.
        served.addFile("tiny/model.bin", std::string(1500, 'a') + std::string(1500, 'b'), "\"first\"");
        // Only the first transfer is cut short; the second snapshot is then served in full without
        // resetting the behaviour.
        served.setBehaviour("tiny/model.bin", Behaviour::truncatedOnce);
        ModelRepositoryClient keeping(scratch.path(), std::nullopt, served.endpoint());
        keeping.setKeepsPartialDownloads(true);
        EXPECT_ANY_THROW((void)keeping.snapshot("owner/name", "main", {"tiny/*"})) << example.name;
        const fs::path folder = scratch.path() / "models/owner/name";
        // The kept part lives under a hidden name beside its target, never under the target's own
        // name.
        EXPECT_EQ(filesBelow(folder), std::set<std::string>{"tiny/.model.bin.partial"}) << example.name;
        // An offline client over the same cache must not take the kept part for a file of the
        // repository.
        EXPECT_EQ(
            ModelRepositoryClient(scratch.path(), std::nullopt, served.endpoint(), false, true).getFilenames("owner/name", "main", {"*"}),
            std::vector<std::string>{})
            << example.name;

        // The changed content holds no 'a', so any byte reused from the old part would show in the
        // comparison.
        const std::string content = example.changed ? std::string(3000, 'c') : std::string(1500, 'a') + std::string(1500, 'b');
        if (example.changed) served.addFile("tiny/model.bin", content, "\"second\"");
        (void)keeping.snapshot("owner/name", "main", {"tiny/*"});
        EXPECT_EQ(served.ranges("tiny/model.bin").back(), example.range) << example.name;
        EXPECT_EQ(readFile(folder / "tiny/model.bin"), content) << example.name;
        // The part is gone once the file is complete, whether it was resumed or discarded.
        EXPECT_EQ(filesBelow(folder), std::set<std::string>{"tiny/model.bin"}) << example.name;
    }
}

TEST_F(ModelRepositorySnapshotTest, LeftoversOfAKilledDownloadAreCleanedAndNeverListed)
{
    fs::create_directories(repoFolder() / "tiny");
    // Two temporaries of the same target, told apart by age alone: this one is set back an hour
    // below, the other keeps its time of writing.
    const fs::path killed = repoFolder() / "tiny/.model.bin.download-Ab12Cd";
    const fs::path running = repoFolder() / "tiny/.model.bin.download-Ef34Gh";
    std::ofstream(killed) << "partial";
    std::ofstream(running) << "partial";
    fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(client(std::nullopt, true).getFilenames("owner/name", "main", {"*"}), std::vector<std::string>{});
    // Default timeouts: a file written within two minutes counts as another download in progress.
    (void)ModelRepositoryClient(cache.path(), std::nullopt, repository.endpoint()).snapshot("owner/name", "main", {"tiny/model.bin"});
    // The old leftover is removed and the recent one stays, since another process may still be
    // writing it.
    EXPECT_EQ(filesBelow(repoFolder()), (std::set<std::string>{"tiny/model.bin", "tiny/.model.bin.download-Ef34Gh"}));
}

TEST_F(ModelRepositorySnapshotTest, GeneratedModelFolderArrivesByteForByte)
{
    testsupport::TemporaryFolder source;
    velmora::tools::WhisperModelGenerator::writeModelFolder(source.path(), velmora::tools::WhisperModelConfig::tiny());
    testsupport::FakeModelRepository models("owner/models");
    // The prefix puts the generated files in a subfolder of the repository, and the leading "*" of
    // the pattern below has to match the start of that name.
    models.addFolder(source.path(), "openai_whisper-tiny/");
    models.addFile("config.json", "{}");

    ModelRepositoryClient modelsClient(cache.path(), std::nullopt, models.endpoint());
    const fs::path folder = modelsClient.snapshot("owner/models", "main", {"*whisper-tiny/*"});
    const fs::path model = folder / "openai_whisper-tiny";
    // The sets of names are compared first, so the loop over the source's files leaves no extra or
    // absent file unnoticed.
    EXPECT_EQ(filesBelow(model), filesBelow(source.path()));
    for (const auto& name : filesBelow(source.path())) EXPECT_EQ(readFile(model / name), readFile(source / name)) << name;
    EXPECT_FALSE(fs::exists(folder / "config.json"));
}

} // namespace
} // namespace platform
