#include "Platform/Media/AudioResampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/Support/MediaFixtures.hpp"

namespace platform {
namespace {

// The low-frequency channel of 5.1 and 7.1 (channel 3), which their standard mix leaves out.
bool isLowFrequency(int channels, int channel) { return (channels == 6 || channels == 8) && channel == 3; }

// The mono mix of `channels` planes of `signal`, 0.5 s at 16 kHz.
std::vector<float> monoMix(int channels, const mediafixtures::Signal& signal)
{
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
    return mono;
}

// Counts with a standard layout and counts without one (9, 10, 12, 32, 64) alike become
// mono holding the sound of every channel but 5.1's and 7.1's low frequencies: each
// channel's own tone is in the mix at no less than half of an even share.
TEST(AudioResampler, AnyChannelCountIsMixedToMono)
{
    constexpr double amplitude = 0.5;
    const auto signal = mediafixtures::channelTones(amplitude);
    for (const int channels : {1, 2, 6, 8, 9, 10, 12, 16, 24, 32, 64}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::vector<float> mono = monoMix(channels, signal);
        ASSERT_EQ(mono.size(), 8000u);
        const auto shares = mediafixtures::channelShares({mono}, 16000, channels, amplitude, 0.1, 0.4);
        for (int c = 0; c < channels; ++c) {
            const double share = shares.perInput[static_cast<std::size_t>(c)];
            if (isLowFrequency(channels, c)) {
                EXPECT_LT(share, 0.01) << "channel " << c;
            } else {
                EXPECT_GE(share, 0.5) << "channel " << c;
            }
        }
        EXPECT_GE(shares.perOutput[0], 0.5);
    }
}

// Dialogue on one channel keeps its level in the mono mix: 5.1's and 7.1's centre as their
// standard mix gives it (whole), and a channel of 16 or 64, whose mix gives every channel
// an even share, as the engine's own channel sum does. 5.1's low frequencies stay out.
TEST(AudioResampler, DialogueOnOneChannelKeepsItsLevel)
{
    constexpr double amplitude = 0.3;
    const struct {
        int channels;
        int dialogue;
        double level; // of the mono mix, as a fraction of the channel's
    } cases[] = {
        {6, 2, 1.0}, {8, 2, 1.0}, {6, 3, 0.0}, {16, 11, 1.0}, {64, 40, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, tone on " + std::to_string(c.dialogue));
        const std::vector<float> mono = monoMix(c.channels, mediafixtures::toneOn(c.dialogue, 440, amplitude));
        const double heard = mediafixtures::toneAmplitude(mono, 16000, 440, 0.1, 0.4) / amplitude;
        if (c.level == 0.0) {
            EXPECT_LT(heard, 0.01);
        } else {
            EXPECT_NEAR(20 * std::log10(heard / c.level), 0.0, 1.0) << heard;
        }
    }
}

// libswresample converts at most 64 channels: a wider input becomes the sum of
// all its channels rescaled to the loudest one's peak, as an input of unknown
// order does.
TEST(AudioResampler, ChannelsBeyondLibswresamplesLimitAreMixedToTheirMean)
{
    for (const int channels : {65, 255}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<std::vector<float>> planes;
        float sum = 0;
        float loudest = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const float level = channel % 2 == 0 ? 0.5f * static_cast<float>(channel + 1) / static_cast<float>(channels) : -0.1f;
            planes.emplace_back(1600, level);
            sum += level;
            loudest = std::max(loudest, std::fabs(level));
        }
        std::vector<const float*> pointers;
        for (const auto& plane : planes) pointers.push_back(plane.data());
        AudioResampler resampler(16000, channels, 16000, 1);
        const std::size_t produced = resampler.convert(pointers, 1600);
        ASSERT_GT(produced, 1000u);
        EXPECT_NEAR(resampler.output(0)[produced / 2], std::copysign(loudest, sum), 1e-4);
        resampler.flush();
    }
}

} // namespace
} // namespace platform
