#pragma once

#include "Platform/Media/PreviewMediaBackend.hpp"
#include "VelmoraSubtitlesApp/Preview/PlaybackClock.hpp"

#include <filesystem>
#include <memory>

// The preview's sound output is a module (AudioOutput/) opened on first
// playback, so that Qt Multimedia and the sound server's libraries are not
// loaded with every start. Main thread only.
namespace velmora::app::AudioOutputModule {

// Installed under the library folder beside the executable's; run from a
// build folder, the build's own.
[[nodiscard]] std::filesystem::path location();

// A clock over the default sound output; null when the module cannot be
// opened or the machine has no output that plays float stereo.
[[nodiscard]] std::unique_ptr<PlaybackClock> createClock(platform::PreviewMediaBackend& backend);

} // namespace velmora::app::AudioOutputModule

// Defined by the module, found by name: an owned clock, or null.
extern "C" velmora::app::PlaybackClock* velmora_audio_output_clock(platform::PreviewMediaBackend& backend) noexcept;
