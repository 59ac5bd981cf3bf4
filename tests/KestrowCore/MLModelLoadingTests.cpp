/*
 * Checks that loadModel called without a prewarm argument reaches the three-argument override with
 * prewarming off, using a loader that only records its arguments.
 */
#include "KestrowCore/MLModelLoading.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace kestrow {
namespace {

using platform::coreml::MLComputeUnits;

// The using-declaration is needed because the override would otherwise hide the shorter loadModel
// in this class.
class RecordingLoader : public MLModelLoading {
public:
    using MLModelLoading::loadModel;

    void loadModel(const std::filesystem::path& modelPath, MLComputeUnits computeUnits, bool prewarmMode) override
    {
        path = modelPath;
        units = computeUnits;
        prewarm = prewarmMode;
    }
    void unloadModel() override { path.reset(); }

    std::optional<std::filesystem::path> path;
    MLComputeUnits units = MLComputeUnits::all;
    // Empty until a load arrives, which tells a false that was passed on from a call that never
    // came.
    std::optional<bool> prewarm;
};

TEST(MLModelLoadingTest, LoadingWithoutPrewarmSwitchDoesNotPrewarm)
{
    RecordingLoader loader;
    MLModelLoading& loading = loader;
    loading.loadModel("/models/AudioEncoder.mlmodelc", MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(loader.path, std::filesystem::path("/models/AudioEncoder.mlmodelc"));
    EXPECT_EQ(loader.units, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(loader.prewarm, std::optional<bool>(false));

    loading.loadModel("/models/TextDecoder.mlmodelc", MLComputeUnits::cpuOnly, true);
    EXPECT_EQ(loader.prewarm, std::optional<bool>(true));
    loading.unloadModel();
    EXPECT_FALSE(loader.path.has_value());
}

} // namespace
} // namespace kestrow
