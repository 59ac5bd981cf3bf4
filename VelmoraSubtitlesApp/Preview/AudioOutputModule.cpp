/*
 * Finds the sound output module, opens it on the first request and makes clocks through its one
 * function. The outcome of opening is kept for the life of the process, failure included, so after
 * a failed load each later createClock() returns null at once.
 */
#include "VelmoraSubtitlesApp/Preview/AudioOutputModule.hpp"

#include "Platform/Foundation/SharedLibraries.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"

#include <QDebug>

#include <string>

namespace velmora::app::AudioOutputModule {
namespace {

constexpr const char* kFileName = "velmora-audio-output.so";

using Entry = decltype(&::velmora_audio_output_clock);

// Opened once; a module that cannot be opened is not tried again.
Entry loadedEntry()
{
    static const Entry entry = []() -> Entry {
        try {
            const std::string path = location().string();
            // Static, so the library stays loaded after this lambda returns; the entry pointer and
            // the code of the clocks it makes live in it.
            static const platform::SharedLibraries module({path.c_str()});
            return reinterpret_cast<Entry>(module.symbol(VELMORA_STRINGIFY(velmora_audio_output_clock)));
        } catch (const platform::SharedLibraryError& error) {
            qWarning("The preview plays without sound: %s", error.what());
            return nullptr;
        }
    }();
    return entry;
}

} // namespace

std::filesystem::path location()
{
    if (const auto executable = speech::SpeechFolders::runningExecutable()) {
        const auto installed = executable->parent_path() / VELMORA_AUDIO_OUTPUT_FROM_BINDIR / kFileName;
        // With an error code a missing or unreadable path counts as not installed instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(installed, error)) {
            return installed;
        }
    }
    return VELMORA_AUDIO_OUTPUT_BUILD_PATH;
}

std::unique_ptr<PlaybackClock> createClock(platform::PreviewMediaBackend& backend)
{
    const Entry entry = loadedEntry();
    return std::unique_ptr<PlaybackClock>(entry != nullptr ? entry(backend) : nullptr);
}

} // namespace velmora::app::AudioOutputModule
