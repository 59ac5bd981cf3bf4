#include "Platform/AudioInput/PortAudioInput.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/AudioInput/AudioInputError.hpp"

namespace platform {
namespace {

// Holds on machines without audio devices (CI); elsewhere there is nothing
// that can be asserted about the machine's devices.
TEST(PortAudioInputTest, WithoutAnInputDeviceOpeningFailsClearly)
{
    PortAudioInput input;
    const auto devices = input.devices();
    if (std::any_of(devices.begin(), devices.end(), [](const AudioInputDevice& device) { return device.inputChannelCount > 0; })) {
        GTEST_SKIP() << "this machine has an audio input";
    }
    try {
        (void)input.open(std::nullopt, 1600, [](const PCMBuffer&) {});
        FAIL() << "opened a capture without a device";
    } catch (const AudioInputError& error) {
        EXPECT_STREQ(error.what(), "No audio input device is available");
    }
    EXPECT_THROW((void)input.open(0, 1600, [](const PCMBuffer&) {}), AudioInputError);
}

} // namespace
} // namespace platform
