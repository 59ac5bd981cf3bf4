/*
 * Checks the paths and texts a ModelInfo builds from its name, optional version, optional variant
 * and compute unit, and the walk from a path inside a model back to the folder that holds it. A
 * missing version or variant becomes a * in the download pattern, is left out of the description
 * and prints as nil in the debug text.
 */
#include "KestrowCore/ModelInfo.hpp"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using platform::coreml::MLComputeUnits;

TEST(ModelInfoTest, PatternAndDescriptionsWithoutVersionOrVariant)
{
    const ModelInfo info{std::nullopt, std::nullopt, "base", MLComputeUnits::cpuAndNeuralEngine};
    EXPECT_EQ(info.downloadPattern(), "base/*/*/*");
    EXPECT_EQ(info.description(), "base");
    EXPECT_EQ(info.debugDescription(), "ModelInfo(name: base, version: nil, variant: nil, computeUnit: cpuAndNeuralEngine)");
    EXPECT_EQ(info.modelURL("/models"), "/models/base");
}

TEST(ModelInfoTest, PatternAndDescriptionsWithVersionAndVariant)
{
    const ModelInfo both{"v2", "turbo", "base", MLComputeUnits::all};
    EXPECT_EQ(both.downloadPattern(), "base/v2/turbo/*");
    EXPECT_EQ(both.description(), "base/v2/turbo");
    EXPECT_EQ(both.modelURL("/models"), "/models/base/v2/turbo");
    // The cast makes a value outside the named units, which must print as unknown. The missing
    // version still takes up a * in the pattern, so turbo stays in third place.
    const ModelInfo variantOnly{std::nullopt, "turbo", "base", static_cast<MLComputeUnits>(9)};
    EXPECT_EQ(variantOnly.downloadPattern(), "base/*/turbo/*");
    EXPECT_EQ(variantOnly.description(), "base/turbo");
    EXPECT_EQ(variantOnly.debugDescription(), "ModelInfo(name: base, version: nil, variant: turbo, computeUnit: unknown)");
}

TEST(ModelInfoTest, FindBaseFolderMatchesTheNameExactly)
{
    const ModelInfo base{std::nullopt, std::nullopt, "base", MLComputeUnits::cpuOnly};
    EXPECT_EQ(base.findBaseFolder("/models/base/latest/Encoder.mlmodelc"), std::filesystem::path("/models"));
    // The trailing slash adds an empty last element to the path, which must not hide the match.
    EXPECT_EQ(base.findBaseFolder("/models/base/latest/"), std::filesystem::path("/models"));
    EXPECT_EQ(base.findBaseFolder("/base"), std::filesystem::path("/"));
    EXPECT_EQ(base.findBaseFolder("/models/other/latest"), std::nullopt);
    EXPECT_EQ(base.findBaseFolder("/models/Base/latest"), std::nullopt);
    EXPECT_EQ(base.findBaseFolder("/"), std::nullopt);
}

} // namespace
} // namespace kestrow
