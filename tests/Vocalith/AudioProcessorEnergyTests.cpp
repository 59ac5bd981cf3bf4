/*
 * Checks the calculations that need no capture: energy of a block of samples, voice detection over
 * past energies, and the waveform picture. Each test calls static or free functions with made-up
 * input and compares against numbers worked out by hand. Where there are many cases they sit in a
 * table, and the row's name is printed with a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Vocalith/AudioProcessor.hpp"

namespace vocalith {
namespace {

std::vector<float> constant(float value, std::size_t count = 1600) { return std::vector<float>(count, value); }

TEST(AudioProcessorEnergyTest, RelativeEnergyRunsFromTheReferenceToFullScale)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::optional<float> reference;
        float expected;
    };
    // The result is the level's place between the reference and 0 dB, held within 0 and 1. Without
    // a reference, -60 dB is used: 0.01 is -40 dB, so (-40 + 60) / 60 = 1/3, while 0.0005 is about
    // -66 dB and gives 0. An infinite reference must give 0 too, not a value that is not a number.
    const std::vector<Case> cases = {
        {"-40 dB against -60 dB", constant(0.01f), std::nullopt, 1.0f / 3.0f},
        {"full scale", constant(1.0f), std::nullopt, 1.0f},
        {"below the reference", constant(0.0005f), std::nullopt, 0.0f},
        {"silence", constant(0.0f), std::nullopt, 0.0f},
        {"no samples", {}, std::nullopt, 0.0f},
        {"-20 dB against -40 dB", constant(0.1f), 0.01f, 0.5f},
        {"a zero reference is raised to -160 dB", constant(0.001f), 0.0f, 0.625f},
        {"an infinite reference", constant(0.5f), std::numeric_limits<float>::infinity(), 0.0f},
        {"alternating signs", {0.01f, -0.01f, 0.01f, -0.01f}, std::nullopt, 1.0f / 3.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(c.samples, c.reference), c.expected, 1e-5f) << c.name;
    }
}

TEST(AudioProcessorEnergyTest, EnergyIsRootMeanSquareWithTheMagnitudeRange)
{
    // The squares add up to 0.5, so the average is the root of 0.5 / 4, about 0.354. The range is
    // over magnitudes: -0.5 supplies the maximum, and the minimum is 0, not -0.5.
    const auto energy = AudioProcessor::calculateEnergy(std::vector<float>{0.3f, -0.4f, 0.0f, -0.5f});
    EXPECT_NEAR(energy.avg, std::sqrt(0.5f / 4.0f), 1e-7f);
    EXPECT_FLOAT_EQ(energy.max, 0.5f);
    EXPECT_FLOAT_EQ(energy.min, 0.0f);
}

TEST(AudioProcessorEnergyTest, VoiceIsLookedForInTheSpanLeavingOutTheNewestTen)
{
    // Thirty records, each standing for 0.1 s: index i holds i / 100.
    std::vector<float> energies(30);
    // The values rise, so the loudest record of a span is its newest. A threshold at or just below
    // that value shows exactly where the searched part ends.
    for (std::size_t i = 0; i < energies.size(); ++i) {
        energies[i] = static_cast<float>(i) / 100.0f;
    }
    struct Case {
        const char* name;
        float seconds;
        float threshold;
        bool expected;
    };
    // Of n records in the span, the oldest n - 10 are searched, but at least ten: 30 gives 20,
    // while 15 and 10 both give 10. The comparison is strict. The empty spans use a threshold of
    // -1, which any record would pass, so false there means that nothing was searched.
    const std::vector<Case> cases = {
        // 1 s: the last ten, all looked at (0.20 ... 0.29).
        {"1 s, loudest looked at", 1.0f, 0.28f, true},
        {"1 s, the loudest only equals the threshold", 1.0f, 0.29f, false},
        // 1.5 s: the last fifteen, of which the oldest ten (0.15 ... 0.24).
        {"1.5 s, newest five left out", 1.5f, 0.24f, false},
        {"1.5 s, oldest ten", 1.5f, 0.23f, true},
        // 3 s: all thirty, of which the oldest twenty (0.00 ... 0.19).
        {"3 s, newest ten left out", 3.0f, 0.19f, false},
        {"3 s, oldest twenty", 3.0f, 0.18f, true},
        {"a span longer than the records", 100.0f, 0.18f, true},
        {"no span", 0.0f, -1.0f, false},
        {"a negative span", -2.0f, -1.0f, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioProcessor::isVoiceDetected(energies, c.seconds, c.threshold), c.expected) << c.name;
    }
    // An infinite span cannot be turned into a number of records, so it is refused, while a merely
    // long one is cut to what there is.
    EXPECT_THROW((void)AudioProcessor::isVoiceDetected(energies, std::numeric_limits<float>::infinity(), 0.1f), std::invalid_argument);
}

TEST(AudioProcessorEnergyTest, WaveformPixelsAreTheSamplesBits)
{
    // 0x3F80'0000 is 1.0: alpha 0x3F, red 0x80, green and blue 0.
    const auto image = AudioProcessing::createWaveformImage({1.0f, -2.0f, 0.0f, 1.0f, 0.5f, 0.25f}, 3.9, 2.2);
    ASSERT_TRUE(image);
    // Sizes are cut to whole pixels, 3.9 by 2.2 to 3 by 2, and six pixels of four bytes make 24.
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    ASSERT_EQ(image->pixels.size(), 24u);
    // The lowest byte comes first, so a pixel lies in memory as blue, green, red, alpha. The
    // second sample, -2.0, has the bits 0xC0000000 and ends in 0xC0.
    EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.begin() + 8),
              (std::vector<std::uint8_t>{0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
}

TEST(AudioProcessorEnergyTest, AWaveformWithFewerSamplesThanPixelsDrawsWhatThereIs)
{
    const auto image = AudioProcessing::createWaveformImage({1.0f, 1.0f, 1.0f}, 4, 4);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixels.size(), 64u);
    // Three samples fill bytes 0 to 11. Byte 11 is the top byte of the last 1.0, and everything
    // from byte 12 on must stay zero.
    EXPECT_EQ(image->pixels[3 * 4 - 1], 0x3F);
    EXPECT_TRUE(std::all_of(image->pixels.begin() + 12, image->pixels.end(), [](std::uint8_t byte) { return byte == 0; }));
}

TEST(AudioProcessorEnergyTest, WaveformSizesThatMakeNoPictureGiveNone)
{
    // There are enough samples for a small picture, so a missing image can come from the size
    // alone.
    const std::vector<float> samples(16, 0.5f);
    struct Case {
        const char* name;
        double width;
        double height;
    };
    // 0.9 is cut to zero pixels. The last row asks for 9e18 pixels of four bytes, more than a
    // 64-bit size can count, so it must be refused before anything is allocated.
    const std::vector<Case> cases = {
        {"zero width", 0, 4},
        {"below one pixel", 0.9, 4},
        {"negative height", 4, -1},
        {"not a number", std::nan(""), 4},
        {"infinite", 4, std::numeric_limits<double>::infinity()},
        {"too many pixels", 3.0e9, 3.0e9},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(AudioProcessing::createWaveformImage(samples, c.width, c.height)) << c.name;
    }
}

} // namespace
} // namespace vocalith
