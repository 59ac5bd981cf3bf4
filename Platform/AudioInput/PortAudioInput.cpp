/*
 * Captures microphone input through PortAudio and lists the devices it can capture from. Both
 * public calls first go through one process-wide session, so nothing else here touches the library
 * before it is initialised. Opening a capture checks the device and builds a stream object that
 * holds the PortAudio stream and its delivery. From then on samples flow from the device's
 * real-time thread through the static callback into the delivery's ring, and reach the caller's
 * callback on the delivery thread. Closing the stream must come before the delivery ends, because
 * the callback pushes into it.
 */
#include "Platform/AudioInput/PortAudioInput.hpp"

#include <portaudio.h>

#include <algorithm>
#include <string>

#include "Platform/AudioInput/AudioInputError.hpp"
#include "Platform/AudioInput/CaptureDelivery.hpp"
#include "Platform/Foundation/SharedLibraries.hpp"

namespace platform {
namespace {

// Devices that report dozens of channels (ALSA's "default") are captured as
// stereo at most: the engine keeps one channel.
constexpr int kMaxCaptureChannels = 2;
// The ring holds this many buffers, so the delivery thread may fall that far
// behind the device before buffers are dropped.
constexpr std::size_t kRingBuffers = 64;
// The buffer size when the caller leaves it to the library.
constexpr std::size_t kDefaultBufferFrames = 1024;

std::string describe(PaError code) { return Pa_GetErrorText(code); }

// PortAudio is initialised once, on first use, and terminated at exit.
class Session {
public:
    static const Session& shared()
    {
        // A missing library makes the constructor throw, so the static stays uninitialised and the
        // next call tries again. A failed Pa_Initialize is different: the session is built with
        // the error status, and check() reports it on each later call.
        try {
            static const Session session;
            return session;
        } catch (const SharedLibraryError& e) {
            throw AudioInputError(std::string("Audio capture is not available: ") + e.what());
        }
    }
    Session() : status_(Pa_Initialize()) {}
    ~Session()
    {
        if (status_ == paNoError) {
            Pa_Terminate();
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void check() const
    {
        if (status_ != paNoError) {
            throw AudioInputError("Audio capture is not available: " + describe(status_));
        }
    }

private:
    PaError status_;
};

class PortAudioStream : public AudioInputStream {
public:
    // With framesPerBuffer 0 the ring is sized for 64 buffers of 1024 frames, 65536 in all, while
    // Pa_OpenStream still gets the 0 and picks its own buffer size. A device reporting 32 channels
    // is captured with 2.
    PortAudioStream(const PaDeviceInfo& info, int device, std::size_t framesPerBuffer, AudioInput::Callback callback,
                    CaptureDelivery::DropReport reportDrops)
        : format_{info.defaultSampleRate, std::clamp(info.maxInputChannels, 1, kMaxCaptureChannels)},
          delivery_(format_, framesPerBuffer == 0 ? kDefaultBufferFrames : framesPerBuffer, kRingBuffers, std::move(callback),
                    std::move(reportDrops))
    {
        PaStreamParameters input{};
        input.device = device;
        input.channelCount = format_.channelCount;
        // Without the paNonInterleaved flag PortAudio passes one interleaved block, which is what
        // capture() casts its input to.
        input.sampleFormat = paFloat32;
        input.suggestedLatency = info.defaultLowInputLatency;
        const PaError rc = Pa_OpenStream(&stream_, &input, nullptr, format_.sampleRate, static_cast<unsigned long>(framesPerBuffer),
                                         paClipOff, &PortAudioStream::capture, this);
        // A throw here skips the destructor, so Pa_CloseStream is not called for a stream that
        // never opened; delivery_ is still destroyed and joins its thread.
        if (rc != paNoError) {
            throw AudioInputError("Cannot open the audio input \"" + std::string(info.name ? info.name : "") + "\": " + describe(rc));
        }
    }

    // The device's thread has stopped once the stream is closed; the delivery ends after it.
    ~PortAudioStream() override { Pa_CloseStream(stream_); }

    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;

    void start() override
    {
        // PortAudio refuses to start a stream that is not stopped, so a repeated start returns
        // early instead of throwing.
        if (Pa_IsStreamStopped(stream_) != 1) {
            return;
        }
        if (const PaError rc = Pa_StartStream(stream_); rc != paNoError) {
            throw AudioInputError("Cannot start the audio input: " + describe(rc));
        }
    }

    void pause() override
    {
        // A newly opened stream counts as stopped, so pausing before the first start does nothing.
        if (Pa_IsStreamStopped(stream_) == 1) {
            return;
        }
        if (const PaError rc = Pa_StopStream(stream_); rc != paNoError) {
            throw AudioInputError("Cannot pause the audio input: " + describe(rc));
        }
    }

    [[nodiscard]] AudioInputFormat format() const override { return format_; }

private:
    // The real-time side: hands the samples over and returns.
    static int capture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                       void* user) noexcept
    {
        // PortAudio may call without input data; such a call is skipped and the stream carries on.
        if (input != nullptr) {
            static_cast<PortAudioStream*>(user)->delivery_.push(static_cast<const float*>(input), frames);
        }
        return paContinue;
    }

    // The order of these members matters: delivery_ is built from format_, so format_ has to be
    // initialised first.
    AudioInputFormat format_;
    CaptureDelivery delivery_;
    PaStream* stream_ = nullptr;
};

} // namespace

std::vector<AudioInputDevice> PortAudioInput::devices()
{
    Session::shared().check();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code, not a number of devices.
    if (count < 0) {
        throw AudioInputError("Cannot list the audio devices: " + describe(count));
    }
    std::vector<AudioInputDevice> result;
    for (PaDeviceIndex index = 0; index < count; ++index) {
        if (const PaDeviceInfo* info = Pa_GetDeviceInfo(index)) {
            // The stored index is PortAudio's own, so it stays valid for open() even when an
            // earlier device was skipped. Output-only devices are listed too, with 0 input
            // channels.
            result.push_back({index, info->name ? info->name : "", info->maxInputChannels, info->defaultSampleRate});
        }
    }
    return result;
}

std::unique_ptr<AudioInputStream> PortAudioInput::open(std::optional<int> device, std::size_t framesPerBuffer, Callback callback)
{
    Session::shared().check();
    const PaDeviceIndex index = device ? *device : Pa_GetDefaultInputDevice();
    if (index == paNoDevice) {
        throw AudioInputError("No audio input device is available");
    }
    // The range is tested first, so Pa_GetDeviceInfo sees only indexes that PortAudio has.
    const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
    if (info == nullptr || info->maxInputChannels < 1) {
        throw AudioInputError("There is no audio input device " + std::to_string(index));
    }
    return std::make_unique<PortAudioStream>(*info, index, framesPerBuffer, std::move(callback), reportDrops_);
}

} // namespace platform
