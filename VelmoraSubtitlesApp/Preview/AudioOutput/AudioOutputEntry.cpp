#include "VelmoraSubtitlesApp/Preview/AudioOutput/AudioOutputClock.hpp"
#include "VelmoraSubtitlesApp/Preview/AudioOutputModule.hpp"

#include <exception>

// The module's one exported function. No exception leaves the module.
extern "C" __attribute__((visibility("default"))) velmora::app::PlaybackClock*
velmora_audio_output_clock(platform::PreviewMediaBackend& backend) noexcept
{
    try {
        return velmora::app::AudioOutputClock::create(backend).release();
    } catch (const std::exception&) {
        return nullptr;
    }
}
