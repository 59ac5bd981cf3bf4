#pragma once

#include "tests/Support/MediaFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

namespace testsupport {

// A voice on one channel of a surround file and what each side of a stereo mix keeps of it,
// as a fraction of the channel's level: 5.1's and 7.1's centre at -3 dB on each side and a
// front channel on its own side, as their standard mix gives them; a channel of 16 whole on
// both sides, its even share rescaled as the engine's own channel sum is; 5.1's low
// frequencies left out.
struct OneChannelVoice {
    int channels;
    int channel;
    double left;
    double right;

    [[nodiscard]] std::string name() const { return std::to_string(channels) + "-" + std::to_string(channel); }
};

inline const std::vector<OneChannelVoice>& oneChannelVoices()
{
    static const double centre = std::numbers::sqrt2 / 2;
    static const std::vector<OneChannelVoice> cases{
        {6, 2, centre, centre}, {8, 2, centre, centre}, {6, 0, 1.0, 0.0}, {6, 3, 0.0, 0.0}, {16, 11, 1.0, 1.0},
    };
    return cases;
}

inline constexpr double kOneChannelVoiceFrequency = 440;

// The voice's tone, of `amplitude`, heard on each side within 1 dB of what the case expects
// (silence where it expects none).
inline void expectHeardOnEachSide(const std::vector<std::vector<float>>& sides, double rate, const OneChannelVoice& voice, double amplitude)
{
    ASSERT_EQ(sides.size(), 2u);
    const double expected[] = {voice.left, voice.right};
    for (std::size_t side = 0; side < 2; ++side) {
        const double heard = mediafixtures::toneAmplitude(sides[side], rate, kOneChannelVoiceFrequency, 0.1, 0.4) / amplitude;
        if (expected[side] == 0.0) {
            EXPECT_LT(heard, 0.01) << "side " << side;
        } else {
            EXPECT_NEAR(20 * std::log10(heard / expected[side]), 0.0, 1.0) << "side " << side << ": " << heard;
        }
    }
}

} // namespace testsupport
