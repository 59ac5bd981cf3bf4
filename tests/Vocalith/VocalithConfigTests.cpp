/*
 * Pins what the configuration types hold when little is given: the compute units chosen for each
 * model stage, the optional settings of VocalithConfig and the channel mode of AudioInputConfig.
 * No engine is built, so a changed default shows up here apart from model loading.
 */
#include "Vocalith/VocalithConfig.hpp"

#include <gtest/gtest.h>

namespace vocalith {
namespace {

using platform::coreml::MLComputeUnits;

TEST(ModelComputeOptionsTest, DefaultsAndExplicitEncoderUnits)
{
    const ModelComputeOptions defaults;
    EXPECT_EQ(defaults.melCompute, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(defaults.audioEncoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.textDecoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.prefillCompute, MLComputeUnits::cpuOnly);

    // The arguments go in the order mel, encoder, decoder, prefill. The encoder and decoder values
    // differ from their defaults, so an ignored argument would be noticed.
    const ModelComputeOptions cpu(MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::all,
                                  MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(cpu.audioEncoderCompute, MLComputeUnits::cpuOnly);
    EXPECT_EQ(cpu.textDecoderCompute, MLComputeUnits::all);
}

TEST(VocalithConfigTest, ApplicationConfigurationLeavesTheRestAbsent)
{
    // Members not named in a designated initializer keep their default, which for the optionals
    // checked below means empty.
    const VocalithConfig config{
        .model = "small",
        .downloadBase = "/data/Velmora Subtitles/Models",
        .modelFolder = "/models/openai_whisper-small",
        .verbose = false,
        .logLevel = kestrow::Logging::LogLevel::error,
        .download = true,
        .useBackgroundDownloadSession = false,
    };
    EXPECT_EQ(config.model, "small");
    EXPECT_FALSE(config.modelRepo);
    EXPECT_FALSE(config.tokenizerFolder);
    EXPECT_FALSE(config.computeOptions);
    EXPECT_FALSE(config.audioInputConfig);
    EXPECT_FALSE(config.textDecoder);
    EXPECT_FALSE(config.logitsFilters);
    EXPECT_FALSE(config.prewarm);
    EXPECT_FALSE(config.load);

    const AudioInputConfig audio;
    // Asserted first because std::get throws when the variant holds another mode.
    ASSERT_TRUE(std::holds_alternative<AudioInputConfig::SumChannels>(audio.channelMode));
    EXPECT_FALSE(std::get<AudioInputConfig::SumChannels>(audio.channelMode).channels);
}

} // namespace
} // namespace vocalith
