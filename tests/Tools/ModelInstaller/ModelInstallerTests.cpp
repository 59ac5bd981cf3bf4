/*
 * Runs the model installer end to end against a fake repository, with a fake converter and
 * temporary folders in place of the real cache and data folder. A scene owns these parts and hands
 * the installer callbacks that record what was converted and which files finished. The tests
 * follow an install through listing, download, verification, conversion and the final move into
 * place, then break one stage at a time. What they check is the outcome or error kind, and what is
 * left on disk.
 */
#include "tools/ModelInstaller/ModelInstaller.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "VelmoraSpeech/SpeechFolders.hpp"
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"
#include "tests/Support/FakeModelRepository.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/ModelInstaller/ModelInstallError.hpp"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;
using Behaviour = testsupport::FakeModelRepository::Behaviour;

constexpr const char* weightsName = "model.safetensors";
// FIPS 180-2's vector for a million "a": the weights' content.
const std::string weights(1'000'000, 'a');
// Tied to the content above: changing its length or letter needs a new digest here, or installs
// that serve it fail verification.
constexpr const char* weightsDigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// The entries of a folder, hidden ones included; none when it is absent.
std::set<std::string> entriesOf(const fs::path& folder)
{
    std::set<std::string> names;
    // Iterating an absent folder would throw. Returning an empty set lets a test demand "nothing
    // installed" whether or not the installer created the models folder.
    if (!fs::exists(folder)) return names;
    // The walk is recursive, so a file within a model folder appears as well, as in
    // "TextDecoder.mlmodelc/weight.bin". Comparing with an exact set therefore also proves that
    // those folders are empty.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).generic_string());
    return names;
}

// Stands in for the checkpoint converter: a model folder whose three models
// hold copies of the weights, beside the tokenizer.
struct FakeConverter {
    int calls = 0;
    std::set<std::string> checkpointFiles;

    void convert(const fs::path& checkpoint, const fs::path& output)
    {
        ++calls;
        // Recorded at the time of the call, so a test sees exactly what the installer handed over,
        // whatever happens to the folder later.
        checkpointFiles = entriesOf(checkpoint);
        fs::create_directories(output);
        // A sharded checkpoint has no single weights file. Its second shard carries the same
        // million bytes, so the copies below have the same content in both layouts.
        const fs::path weightsFile =
            fs::exists(checkpoint / weightsName) ? checkpoint / weightsName : checkpoint / "model-00002-of-00002.safetensors";
        for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
            fs::create_directories(output / model);
            // A plain copy_file throws when the target exists or the disk is full. The converter
            // thus needs an output folder without earlier results, and its three copies of a
            // million bytes are what overflow a small disk.
            fs::copy_file(weightsFile, output / model / "weight.bin");
        }
        fs::copy_file(checkpoint / "tokenizer.json", output / "tokenizer.json");
    }
};

// A tmpfs of a few hundred kilobytes mounted over a folder, where the process may mount one.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& folder) : folder_(folder)
    {
        fs::create_directories(folder_);
        // Mounting usually needs privileges, so a failure is kept as a flag for the test to skip
        // on, not thrown. The limit of 256k is 262,144 bytes, about a quarter of the weights.
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem()
    {
        // A lazy unmount detaches the folder even while something in it is still open, so the
        // temporary folder around it can be deleted afterwards.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    [[nodiscard]] bool mounted() const noexcept { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

// A repository of openai/whisper-tiny in the public layout, with a cache and a data folder.
struct Scene {
    // Passing false leaves out the weights, so that a test can add shards in their place.
    explicit Scene(bool singleWeightsFile = true)
    {
        repository.addFile("config.json", R"({"d_model": 64})");
        repository.addFile("tokenizer.json", R"({"model": {"type": "BPE"}})");
        repository.addFile("tokenizer_config.json", "{}");
        // A decoy: it is listed like the other files, but the installer must neither fetch it nor
        // pass it to the converter.
        repository.addFile("pytorch_model.bin", "weights of another format");
        if (!singleWeightsFile) return;
        repository.addFile(weightsName, weights);
        repository.setLargeFileDigest(weightsName, weightsDigest);
    }

    [[nodiscard]] ModelInstallOptions options() const
    {
        return {.size = "tiny",
                .endpoint = repository.endpoint(),
                .revision = "main",
                .downloadBase = cache.path(),
                .modelsFolder = data.path() / "Velmora Subtitles" / "Models",
                .timeouts = {}};
    }
    // Both callbacks capture this scene, so it must outlive the installer. Installers made one
    // after another share its converter, its finished list and its folders, which is how the tests
    // model repeated runs.
    [[nodiscard]] ModelInstaller installer(const ModelInstallOptions& with)
    {
        return ModelInstaller(
            with, [this](const fs::path& checkpoint, const fs::path& output) { converter.convert(checkpoint, output); },
            [this](const FileTransferProgress& progress) {
                // Intermediate reports are dropped, so the list holds one name per finished
                // report, in the order of completion.
                if (progress.finished) finished.push_back(progress.name);
            });
    }
    [[nodiscard]] ModelInstaller installer() { return installer(options()); }
    [[nodiscard]] fs::path installed() const { return options().modelsFolder / "openai_whisper-tiny"; }
    [[nodiscard]] fs::path cachedWeights() const { return cache.path() / "models" / "openai" / "whisper-tiny" / weightsName; }

    testsupport::FakeModelRepository repository{"openai/whisper-tiny"};
    testsupport::TemporaryFolder cache;
    testsupport::TemporaryFolder data;
    FakeConverter converter;
    std::vector<std::string> finished;
};

// Takes the scene with a single weights file. The framework builds a new fixture for each test, so
// counters and folders start fresh.
class ModelInstallerTest : public Scene, public ::testing::Test {};

TEST_F(ModelInstallerTest, InstallsTheVerifiedCheckpointWhereDiscoveryFindsIt)
{
    EXPECT_EQ(installer().install(), ModelInstaller::Outcome::installed);

    EXPECT_EQ(converter.checkpointFiles, (std::set<std::string>{"config.json", "tokenizer.json", "tokenizer_config.json", weightsName}));
    EXPECT_EQ(repository.downloads("pytorch_model.bin"), 0);
    // The set above ignores order; this list also fixes it, with the small files first and the
    // large weights last.
    EXPECT_EQ(finished, (std::vector<std::string>{"config.json", "tokenizer.json", "tokenizer_config.json", weightsName}));
    EXPECT_TRUE(ModelInstaller::isIntact(installed()));
    EXPECT_EQ(testsupport::readFile(installed() / "tokenizer.json"), R"({"model": {"type": "BPE"}})");
    // Nothing of the install's own is left beside the model.
    EXPECT_EQ(entriesOf(options().modelsFolder).count(".openai_whisper-tiny.installing"), 0u);
    EXPECT_EQ(fs::directory_iterator(options().modelsFolder)->path(), installed());

    // Discovery looks below this variable. The first assertion makes sure that it points at the
    // folder just installed into; otherwise the search could report models of the machine running
    // the test.
    const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().string());
    ASSERT_EQ(speech::SpeechFolders::modelsFolder(), options().modelsFolder);
    const auto models = speech::WhisperModelDiscovery::discover();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "tiny");
    EXPECT_EQ(models[0].folder, installed());
}

// Builds its own scene because the fixture has no way to leave out the single weights file.
TEST(ModelInstallerShardTest, WithoutOneWeightsFileTheIndexAndItsShardsArrive)
{
    Scene scene{false};
    scene.repository.addFile("model.safetensors.index.json", R"({"weight_map": {}})");
    scene.repository.addFile("model-00001-of-00002.safetensors", "abc");
    scene.repository.setLargeFileDigest("model-00001-of-00002.safetensors",
                                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    scene.repository.addFile("model-00002-of-00002.safetensors", weights);
    scene.repository.setLargeFileDigest("model-00002-of-00002.safetensors", weightsDigest);
    // Resembles a shard by name but belongs to another set, so it must be absent from the files
    // the converter sees.
    scene.repository.addFile("model.fp32-00001-of-00001.safetensors", "another precision");

    EXPECT_EQ(scene.installer().install(), ModelInstaller::Outcome::installed);
    EXPECT_EQ(scene.converter.checkpointFiles,
              (std::set<std::string>{"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors.index.json",
                                     "model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors"}));
}

TEST_F(ModelInstallerTest, AnIntactInstallIsLeftAloneAndADamagedOneReplaced)
{
    (void)installer().install();
    // The count is compared after the second run: an intact install is recognised from the disk
    // alone, without even asking for the listing.
    const int requests = repository.requests();
    EXPECT_EQ(installer().install(), ModelInstaller::Outcome::alreadyInstalled);
    EXPECT_EQ(repository.requests(), requests);
    EXPECT_EQ(converter.calls, 1);

    // Losing one of the three model folders is enough to make the install count as damaged.
    fs::remove_all(installed() / "TextDecoder.mlmodelc");
    EXPECT_EQ(installer().install(), ModelInstaller::Outcome::installed);
    EXPECT_TRUE(ModelInstaller::isIntact(installed()));
    EXPECT_EQ(converter.calls, 2);
    // The cache already held every file: nothing was fetched again.
    EXPECT_EQ(repository.downloads(weightsName), 1);
}

TEST_F(ModelInstallerTest, ACutDownloadResumesWhereItStopped)
{
    repository.setBehaviour(weightsName, Behaviour::truncatedOnce);
    try {
        (void)installer().install();
        FAIL() << "a cut download installed a model";
    } catch (const ModelInstallError& error) {
        EXPECT_EQ(error.kind(), ModelInstallError::Case::serviceUnavailable) << error.what();
    }
    // The half file stays in the cache; the models folder must show no sign of the failed run.
    EXPECT_EQ(entriesOf(options().modelsFolder), std::set<std::string>{});

    EXPECT_EQ(installer().install(), ModelInstaller::Outcome::installed);
    // The first request has no range. The fake cut it at half of 1,000,000 bytes, so the second
    // asks for "bytes=500000-".
    EXPECT_EQ(repository.ranges(weightsName), (std::vector<std::string>{"", "bytes=" + std::to_string(weights.size() / 2) + "-"}));
    // Comparing the whole content shows that the two halves were joined without a gap or an
    // overlap.
    EXPECT_EQ(testsupport::readFile(installed() / "AudioEncoder.mlmodelc" / "weight.bin"), weights);
}

TEST(ModelInstallerRefusalTest, RefusedCheckpointsInstallNothing)
{
    using Repository = testsupport::FakeModelRepository;
    // A listing that leaves out config.json although the repository still serves it, so the
    // refusal must come from the listing and not from a failed download.
    const std::string listedWithoutConfig =
        R"({"siblings": [{"rfilename": "tokenizer.json"}, {"rfilename": "model.safetensors", "lfs": {"sha256": ")" +
        std::string(weightsDigest) + R"(", "size": 1000000}}]})";
    // The digest is right and the size is one byte short of the 1,000,000 served, which leaves the
    // size as the only reason to refuse the weights.
    const std::string listedWithWrongSize = R"({"siblings": [{"rfilename": "config.json"}, {"rfilename": "tokenizer.json"},
        {"rfilename": "model.safetensors", "lfs": {"sha256": ")" +
                                            std::string(weightsDigest) + R"(", "size": 999999}}]})";
    const struct {
        const char* name;
        // A std::function, because some rows capture the listings above and others capture
        // nothing, which gives the lambdas different types.
        std::function<void(Repository&)> spoil;
        ModelInstallError::Case failure;
    } cases[] = {
        {"wrong SHA-256", [](Repository& repo) { repo.setLargeFileDigest(weightsName, std::string(64, '0')); },
         ModelInstallError::Case::verificationFailed},
        {"no SHA-256 listed", [](Repository& repo) { repo.setLargeFileDigest(weightsName, std::nullopt); },
         ModelInstallError::Case::verificationFailed},
        {"wrong size", [&](Repository& repo) { repo.setListingBody(listedWithWrongSize); }, ModelInstallError::Case::verificationFailed},
        {"config not listed", [&](Repository& repo) { repo.setListingBody(listedWithoutConfig); }, ModelInstallError::Case::missingFile},
        {"weights not served", [](Repository& repo) { repo.setBehaviour(weightsName, Behaviour::missing); },
         ModelInstallError::Case::serviceUnavailable},
        {"listing refused", [](Repository& repo) { repo.setListingStatus(503); }, ModelInstallError::Case::serviceUnavailable},
    };
    for (const auto& example : cases) {
        // A new scene for each row keeps one row's spoiled repository and cached files from
        // affecting the next.
        Scene scene;
        example.spoil(scene.repository);
        try {
            (void)scene.installer().install();
            ADD_FAILURE() << example.name << ": installed";
        } catch (const ModelInstallError& error) {
            EXPECT_EQ(error.kind(), example.failure) << example.name << ": " << error.what();
        }
        // Verification comes before conversion, so a refused checkpoint must never reach the
        // converter.
        EXPECT_EQ(scene.converter.calls, 0) << example.name;
        EXPECT_EQ(entriesOf(scene.options().modelsFolder), std::set<std::string>{}) << example.name;
        // Refused weights are not kept: the next run fetches them anew.
        EXPECT_FALSE(fs::exists(scene.cachedWeights())) << example.name;
    }
}

// With the cache on the small disk, the download itself cannot fit. With the models folder there,
// the download goes to the roomy cache and succeeds, and it is the converter's copies that run out
// of space. The two stages report different error kinds.
TEST(ModelInstallerDiskTest, AFullDiskInstallsNothing)
{
    const struct {
        const char* name;
        bool fullCache;
        ModelInstallError::Case failure;
    } cases[] = {
        {"download cache full", true, ModelInstallError::Case::localCopyFailed},
        {"models folder full", false, ModelInstallError::Case::conversionFailed},
    };
    for (const auto& example : cases) {
        Scene scene;
        ModelInstallOptions options = scene.options();
        const fs::path small = (example.fullCache ? scene.cache.path() : scene.data.path()) / "small";
        // Declared after the scene and so destroyed before it: the disk is unmounted by the time
        // the scene deletes the folder that holds it.
        const SmallFileSystem disk(small);
        if (!disk.mounted()) GTEST_SKIP() << "this process cannot mount a tmpfs";
        (example.fullCache ? options.downloadBase : options.modelsFolder) = small / "folder";
        try {
            (void)scene.installer(options).install();
            ADD_FAILURE() << example.name << ": installed";
        } catch (const ModelInstallError& error) {
            EXPECT_EQ(error.kind(), example.failure) << example.name << ": " << error.what();
        }
        // In the cache row this is still the scene's usual models folder, as only the download
        // base was redirected.
        EXPECT_EQ(entriesOf(options.modelsFolder), std::set<std::string>{}) << example.name;
    }
}

// Unlike a damaged install, which is replaced, a folder the installer did not make is either used
// as it is or refused. A complete one counts as already installed; a partial one makes the install
// throw.
TEST_F(ModelInstallerTest, AFolderPutInPlaceByHandIsNeverReplaced)
{
    const std::set<std::string> complete{"AudioEncoder.mlmodelc", "MelSpectrogram.mlmodelc", "TextDecoder.mlmodelc", "tokenizer.json"};
    const struct {
        const char* name;
        std::set<std::string> entries;
        bool used;
    } cases[] = {
        {"a whole model", complete, true},
        {"part of one", {"AudioEncoder.mlmodelc"}, false},
    };
    for (const auto& example : cases) {
        // Clears the previous row's folder; on the first pass there is nothing to remove, which is
        // no error.
        fs::remove_all(installed());
        // The set yields its names sorted, capitals before small letters, so the model folders
        // come before tokenizer.json. Creating them also creates the parent, which opening a file
        // for writing would not do.
        for (const auto& entry : example.entries) {
            if (entry.ends_with(".mlmodelc")) {
                fs::create_directories(installed() / entry);
            } else {
                std::ofstream(installed() / entry) << "{}";
            }
        }
        if (example.used) {
            EXPECT_EQ(installer().install(), ModelInstaller::Outcome::alreadyInstalled) << example.name;
        } else {
            EXPECT_THROW((void)installer().install(), ModelInstallError) << example.name;
        }
        EXPECT_EQ(entriesOf(installed()), example.entries) << example.name;
        // The counter runs on through both rows, so zero here means that neither decision needed
        // the network.
        EXPECT_EQ(repository.requests(), 0) << example.name;
    }
}

// A model put in place by hand while the command downloaded and converted is
// not replaced either: the install is refused and the folder stays as it is.
TEST_F(ModelInstallerTest, AFolderPutInPlaceDuringTheDownloadIsNeverReplaced)
{
    // The folder appears inside the conversion callback, after the installer has found the place
    // free and downloaded the files. This tests the check made when the result is put in place,
    // not the one at the start.
    ModelInstaller withFolderPlaced(options(),
                                    [this](const fs::path& checkpoint, const fs::path& output) {
                                        converter.convert(checkpoint, output);
                                        fs::create_directories(installed() / "TextDecoder.mlmodelc");
                                        std::ofstream(installed() / "mine.txt") << "by hand";
                                    },
                                    {});
    EXPECT_THROW((void)withFolderPlaced.install(), ModelInstallError);
    // Only the entries made by hand remain: none of the converted files were merged into the
    // folder, and mine.txt survived.
    EXPECT_EQ(entriesOf(installed()), (std::set<std::string>{"TextDecoder.mlmodelc", "mine.txt"}));
}

} // namespace
} // namespace velmora::tools
