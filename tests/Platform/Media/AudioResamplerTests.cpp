#include "Platform/Media/AudioResampler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Support/MediaFixtures.hpp"

namespace platform {
namespace {

// Counts with a standard layout and counts without one (9, 10, 12, 32, 64) alike become
// mono holding the sound of every channel: each channel's own tone is in the mix at no less
// than half of an even share.
TEST(AudioResampler, AnyChannelCountIsMixedToMono)
{
    constexpr double amplitude = 0.5;
    const auto signal = mediafixtures::channelTones(amplitude);
    for (const int channels : {1, 2, 6, 8, 9, 10, 12, 16, 24, 32, 64}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        AudioResampler resampler(16000, channels, 16000, 1);
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(8000));
        std::vector<const float*> pointers;
        for (int c = 0; c < channels; ++c) {
            auto& plane = planes[static_cast<std::size_t>(c)];
            for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = signal(c, static_cast<double>(i) / 16000);
            pointers.push_back(plane.data());
        }
        std::vector<float> mono;
        const auto take = [&](std::size_t produced) {
            mono.insert(mono.end(), resampler.output(0).begin(), resampler.output(0).begin() + produced);
        };
        take(resampler.convert(pointers, 8000));
        take(resampler.flush());
        ASSERT_EQ(mono.size(), 8000u);
        const auto shares = mediafixtures::channelShares({mono}, 16000, channels, amplitude, 0.1, 0.4);
        for (int c = 0; c < channels; ++c) EXPECT_GE(shares.perInput[static_cast<std::size_t>(c)], 0.5) << "channel " << c;
        EXPECT_GE(shares.perOutput[0], 0.5);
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
