#include "VelmoraSubtitlesApp/Preview/AudioOutputModule.hpp"

#include "Platform/Foundation/SharedLibraries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velmora::app {
namespace {

// The module opens with every symbol resolved (code it needs but does not
// carry would fail here, not at a user's first playback) and has its entry.
TEST(AudioOutputModuleTest, TheBuiltModuleOpensAndHasItsEntry)
{
    const std::filesystem::path location = AudioOutputModule::location();
    ASSERT_TRUE(std::filesystem::is_regular_file(location)) << location;
    const std::string path = location.string();
    const platform::SharedLibraries module({path.c_str()});
    EXPECT_NE(module.optionalSymbol("velmora_audio_output_clock"), nullptr);
}

} // namespace
} // namespace velmora::app
