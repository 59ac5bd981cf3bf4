#include "Platform/Media/AudioResampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace platform {
namespace {

float peakOf(std::span<const float> samples)
{
    float peak = 0;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

// Counts with a standard layout and counts without one (9, 10, 12, 32, 64) alike become
// mono holding the sound of every channel.
TEST(AudioResampler, AnyChannelCountIsMixedToMono)
{
    for (const int channels : {1, 2, 6, 8, 9, 10, 12, 16, 24, 32, 64}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        AudioResampler resampler(16000, channels, 16000, 1);
        const std::vector<float> plane(1600, 0.25f);
        const std::vector<const float*> planes(static_cast<std::size_t>(channels), plane.data());
        std::size_t produced = resampler.convert(planes, plane.size());
        float peak = peakOf(resampler.output(0));
        produced += resampler.flush();
        peak = std::max(peak, peakOf(resampler.output(0)));
        EXPECT_EQ(produced, plane.size());
        EXPECT_GT(peak, 0.1f);
    }
}

// libswresample converts at most 64 channels: a wider input becomes the mean
// of all its channels, as an input of unknown order does.
TEST(AudioResampler, ChannelsBeyondLibswresamplesLimitAreMixedToTheirMean)
{
    for (const int channels : {65, 255}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<std::vector<float>> planes;
        float mean = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const float level = channel % 2 == 0 ? 0.5f * static_cast<float>(channel + 1) / static_cast<float>(channels) : -0.1f;
            planes.emplace_back(1600, level);
            mean += level / static_cast<float>(channels);
        }
        std::vector<const float*> pointers;
        for (const auto& plane : planes) pointers.push_back(plane.data());
        AudioResampler resampler(16000, channels, 16000, 1);
        const std::size_t produced = resampler.convert(pointers, 1600);
        ASSERT_GT(produced, 1000u);
        EXPECT_NEAR(resampler.output(0)[produced / 2], mean, 1e-5);
        resampler.flush();
    }
}

} // namespace
} // namespace platform
