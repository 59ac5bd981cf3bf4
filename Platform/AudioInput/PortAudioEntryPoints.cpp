// PortAudio is opened on first use, not with the program: the application never
// captures from a microphone, and PortAudio brings JACK and ALSA with it.

#include "Platform/Foundation/SharedLibraries.hpp"

#include <portaudio.h>

// X(result, name, (parameters), (arguments)) for each function used, as the header declares it.
// clang-format off
#define VELMORA_PORTAUDIO_FUNCTIONS(X) \
    X(const char*, Pa_GetErrorText, (PaError errorCode), (errorCode)) \
    X(PaError, Pa_Initialize, (void), ()) \
    X(PaError, Pa_Terminate, (void), ()) \
    X(PaDeviceIndex, Pa_GetDeviceCount, (void), ()) \
    X(PaDeviceIndex, Pa_GetDefaultInputDevice, (void), ()) \
    X(const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device)) \
    X(PaError, Pa_OpenStream, (PaStream** stream, const PaStreamParameters* inputParameters, \
                               const PaStreamParameters* outputParameters, double sampleRate, unsigned long framesPerBuffer, \
                               PaStreamFlags streamFlags, PaStreamCallback* streamCallback, void* userData), \
      (stream, inputParameters, outputParameters, sampleRate, framesPerBuffer, streamFlags, streamCallback, userData)) \
    X(PaError, Pa_CloseStream, (PaStream* stream), (stream)) \
    X(PaError, Pa_StartStream, (PaStream* stream), (stream)) \
    X(PaError, Pa_StopStream, (PaStream* stream), (stream)) \
    X(PaError, Pa_IsStreamStopped, (PaStream* stream), (stream))
// clang-format on

namespace {

struct EntryPoints {
    VELMORA_PORTAUDIO_FUNCTIONS(VELMORA_ENTRY_POINT_MEMBER)
};

// Throws SharedLibraryError; PortAudioInput's session makes it an AudioInputError. A failed
// load is not kept: the next call tries again.
const EntryPoints& loadedEntryPoints()
{
    static const EntryPoints loaded = [] {
        static const platform::SharedLibraries libraries({"libportaudio.so.2"});
        EntryPoints entryPoints;
        VELMORA_PORTAUDIO_FUNCTIONS(VELMORA_ENTRY_POINT_LOOKUP)
        return entryPoints;
    }();
    return loaded;
}

} // namespace

extern "C" {
VELMORA_PORTAUDIO_FUNCTIONS(VELMORA_ENTRY_POINT_FORWARD)
}
