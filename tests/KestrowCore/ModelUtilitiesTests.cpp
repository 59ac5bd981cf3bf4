/*
 * Tests how model files are found in a folder and how dimensions are read from a model's inputs
 * and outputs. The folder tests build small trees in a temporary directory and compare the path
 * found with the expected one; a lookup by name falls back to a compiled path that may not exist,
 * while a lookup without a name gives nothing. The dimension tests use a tiny loaded model for
 * ordinary shapes and hand-made feature descriptions for the kinds that model lacks.
 */
#include "KestrowCore/ModelUtilities.hpp"
#include "TinyModel.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// Where the model file sits inside an .mlpackage folder. Lookups that settle on a package return
// this inner path, not the package folder itself.
constexpr const char* kPackageFile = "Data/com.apple.CoreML/model.mlmodel";

// A fresh folder per test; entries ending in "/" are folders, others files.
class ModelFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        // The process id separates test programs running at the same time, and the counter
        // separates tests within one process.
        root_ = fs::temp_directory_path() /
                ("kestrow-models-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids are reused, so an earlier run that ended without its TearDown may have left
        // a folder of the same name.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Builds one tree and returns its root. Entries must not be empty, since back() needs a last
    // character. Missing parent folders are created, so "a/x/y/TextDecoder.mlmodelc/" is enough on
    // its own.
    fs::path make(const std::vector<std::string>& entries)
    {
        // Each call gets its own numbered folder, so entries from one table row cannot turn up in
        // the search of the next.
        const fs::path folder = root_ / ("case" + std::to_string(cases_++));
        fs::create_directories(folder);
        for (const auto& entry : entries) {
            if (entry.back() == '/') {
                fs::create_directories(folder / entry);
            } else {
                fs::create_directories((folder / entry).parent_path());
                std::ofstream(folder / entry) << "model";
            }
        }
        return folder;
    }

    fs::path root_;
    int cases_ = 0;
};

TEST_F(ModelFolderTest, DetectsNamedModel)
{
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::string expected;  // relative to the folder
    };
    const std::string package = std::string("AudioEncoder.mlpackage/") + kPackageFile;
    // A package counts only if its inner model file exists; a bare Data folder is not enough. When
    // nothing matches, the compiled path is still returned, so a result does not prove that the
    // model is there.
    const std::vector<Case> cases = {
        {"both win compiled", {"AudioEncoder.mlmodelc/", package}, "AudioEncoder.mlmodelc"},
        {"only package", {package}, package},
        {"empty folder", {}, "AudioEncoder.mlmodelc"},
        {"package without its model file", {"AudioEncoder.mlpackage/Data/"}, "AudioEncoder.mlmodelc"},
        {"compiled only", {"AudioEncoder.mlmodelc/coremldata.bin"}, "AudioEncoder.mlmodelc"},
        {"other model only", {"TextDecoder.mlmodelc/"}, "AudioEncoder.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = make(c.entries);
        EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"), folder / c.expected);
        // Passing false must give the same result as leaving the argument out.
        EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder", false), folder / c.expected);
    }
}

TEST_F(ModelFolderTest, NameNeverReplacesTheFolder)
{
    const fs::path folder = make({});
    // Joining a std::filesystem path with an absolute one discards the left side, which would give
    // /etc/Model.mlmodelc. The leading slash therefore has to go, and the result stays below the
    // folder.
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "/etc/Model"), folder / "etc/Model.mlmodelc");
}

TEST_F(ModelFolderTest, SearchesTheTreeWhenRecursive)
{
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::string expected;
    };
    // A direct child wins first. After that, siblings are visited by name and each is searched to
    // the bottom before the next: a/x/y is found before b, though it lies two levels deeper.
    // Packages are ignored below the top folder, so that row ends at the fallback path.
    const std::vector<Case> cases = {
        {"direct wins over nested", {"b/TextDecoder.mlmodelc/", "TextDecoder.mlmodelc/"}, "TextDecoder.mlmodelc"},
        {"nested", {"openai/whisper-small/TextDecoder.mlmodelc/"}, "openai/whisper-small/TextDecoder.mlmodelc"},
        {"depth first in name order", {"b/TextDecoder.mlmodelc/", "a/x/y/TextDecoder.mlmodelc/"},
         "a/x/y/TextDecoder.mlmodelc"},
        {"a file of that name counts", {"z/TextDecoder.mlmodelc"}, "z/TextDecoder.mlmodelc"},
        {"packages are not searched", {std::string("p/TextDecoder.mlpackage/") + kPackageFile},
         "TextDecoder.mlmodelc"},
        {"nothing", {"a/b/", "AudioEncoder.mlmodelc/"}, "TextDecoder.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = make(c.entries);
        EXPECT_EQ(ModelUtilities::detectModelURL(folder, "TextDecoder", true), folder / c.expected);
    }
    // A folder that does not exist must end in the fallback path too, not in a filesystem error.
    const fs::path missing = root_ / "missing";
    EXPECT_EQ(ModelUtilities::detectModelURL(missing, "TextDecoder", true), missing / "TextDecoder.mlmodelc");
}

TEST_F(ModelFolderTest, RecursiveSearchDoesNotFollowLinkedFolders)
{
    const fs::path folder = make({"real/"});
    // A link back up would loop forever if it were followed.
    fs::create_directory_symlink(folder, folder / "real" / "loop");
    // Getting the fallback path shows that the search ended and that the link did not produce a
    // match.
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "TextDecoder", true), folder / "TextDecoder.mlmodelc");
}

TEST_F(ModelFolderTest, DetectsFirstModelInFolder)
{
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::optional<std::string> expected;
    };
    // Only direct children are looked at, so sub/A.mlmodelc is not found. Compiled models beat
    // packages whatever their names: B.mlmodelc wins over A.mlpackage. Y.mlpackage is created
    // empty here, so this lookup returns the inner path without requiring the file, unlike the
    // lookup by name.
    const std::vector<Case> cases = {
        {"compiled before package", {"A.mlpackage/", "B.mlmodelc/", "notes.txt"}, "B.mlmodelc"},
        {"first compiled by name", {"TextDecoder.mlmodelc/", "AudioEncoder.mlmodelc/"}, "AudioEncoder.mlmodelc"},
        {"first package by name", {"Z.mlpackage/", "Y.mlpackage/"}, std::string("Y.mlpackage/") + kPackageFile},
        {"no models", {"config.json", "sub/A.mlmodelc/"}, std::nullopt},
        {"a hidden name is no extension", {".mlmodelc/"}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = make(c.entries);
        const auto found = ModelUtilities::detectModelURL(folder);
        if (c.expected) {
            EXPECT_EQ(found, std::optional<fs::path>(folder / *c.expected));
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
    EXPECT_EQ(ModelUtilities::detectModelURL(root_ / "missing"), std::nullopt);
    // The path given is itself a regular file, not a folder to list. Its matching extension must
    // not make it count as a result.
    const fs::path file = make({"file.mlmodelc"}) / "file.mlmodelc";
    EXPECT_EQ(ModelUtilities::detectModelURL(file), std::nullopt);
}

TEST(ModelDimensionTest, ReadsShapesOfNamedMultiArrays)
{
    const fixtures::TinyModelFolder folder;
    const std::shared_ptr<platform::coreml::MLModel> model = platform::coreml::MLModel::load(folder.modelPath());
    struct Case {
        bool input;
        std::string name;
        int position;
        std::optional<std::int64_t> expected;
    };
    // Positions count from zero: x has the shape 1, 3, 1, so position 1 gives 3 and position 3 is
    // already outside. Inputs and outputs are separate sets of names, so asking for product as an
    // input gives nothing.
    const std::vector<Case> cases = {
        {true, "x", 0, 1},           {true, "x", 1, 3},           {true, "x", 2, 1},
        {true, "y", 2, 5},           {false, "product", 1, 3},    {false, "product", 2, 5},
        // Outside the shape: absent rather than a read past its end.
        {true, "x", 3, std::nullopt}, {true, "x", -1, std::nullopt}, {false, "product", 99, std::nullopt},
        // Names the model lacks, or that sit on the other side.
        {true, "logits", 0, std::nullopt}, {true, "product", 0, std::nullopt}, {false, "x", 0, std::nullopt},
        {true, "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.input ? "input " : "output ") << c.name << " at " << c.position);
        if (c.input) {
            // The shared pointer and the raw pointer, and both spellings of the method name, must
            // agree on every row.
            EXPECT_EQ(ModelUtilities::getModelInputDimension(model, c.name, c.position), c.expected);
            EXPECT_EQ(ModelUtilities::getModelInputDimension(model.get(), c.name, c.position), c.expected);
            EXPECT_EQ(ModelUtilities::getModelInputDimention(model, c.name, c.position), c.expected);
            EXPECT_EQ(ModelUtilities::getModelInputDimention(model.get(), c.name, c.position), c.expected);
        } else {
            EXPECT_EQ(ModelUtilities::getModelOutputDimension(model, c.name, c.position), c.expected);
            EXPECT_EQ(ModelUtilities::getModelOutputDimension(model.get(), c.name, c.position), c.expected);
            EXPECT_EQ(ModelUtilities::getModelOutputDimention(model, c.name, c.position), c.expected);
            EXPECT_EQ(ModelUtilities::getModelOutputDimention(model.get(), c.name, c.position), c.expected);
        }
    }
}

TEST(ModelDimensionTest, NoModelGivesNothing)
{
    // An empty shared pointer and a plain nullptr both have to give an absent value instead of
    // being dereferenced.
    const std::shared_ptr<platform::coreml::MLModel> none;
    EXPECT_EQ(ModelUtilities::getModelInputDimension(none, "x", 0), std::nullopt);
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(none, "product", 0), std::nullopt);
    EXPECT_EQ(ModelUtilities::getModelInputDimention(nullptr, "x", 0), std::nullopt);
    EXPECT_EQ(ModelUtilities::getModelOutputDimention(nullptr, "product", 0), std::nullopt);
}

// Features the runtime never produces itself (images, states, constraint-less
// arrays) still give nothing.
TEST(ModelDimensionTest, OnlyConstrainedMultiArraysHaveDimensions)
{
    using platform::coreml::MLFeatureDescription;
    using platform::coreml::MLFeatureType;
    using platform::coreml::MLMultiArrayConstraint;
    MLMultiArrayConstraint constraint;
    constraint.shape = {1, 80, 3000};
    // Two entries have a shape but the wrong type, and one has the right type but no shape. Both
    // conditions are needed, and only mel meets them.
    std::map<std::string, MLFeatureDescription> features;
    features["image"] = MLFeatureDescription{"image", MLFeatureType::image, false, std::nullopt};
    features["imageWithShape"] = MLFeatureDescription{"imageWithShape", MLFeatureType::image, false, constraint};
    features["cache"] = MLFeatureDescription{"cache", MLFeatureType::state, false, constraint};
    features["free"] = MLFeatureDescription{"free", MLFeatureType::multiArray, false, std::nullopt};
    features["mel"] = MLFeatureDescription{"mel", MLFeatureType::multiArray, false, constraint};
    for (const char* name : {"image", "imageWithShape", "cache", "free"}) {
        SCOPED_TRACE(name);
        // Position 0 lies inside the constraint's shape, so an absent result cannot come from the
        // range check.
        EXPECT_EQ(ModelUtilities::detail::featureDimension(features, name, 0), std::nullopt);
    }
    EXPECT_EQ(ModelUtilities::detail::featureDimension(features, "mel", 2), std::optional<std::int64_t>(3000));
}

} // namespace
} // namespace kestrow
