// AudioProcessor's live capture: the controls, the tap and the sample store.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "KestrowCore/Logging.hpp"
#include "Platform/AudioInput/AudioInputError.hpp"
#include "Platform/AudioInput/PortAudioInput.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/AudioSampleStream.hpp"
#include "Vocalith/PCMBufferExtensions.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

// One running capture: the stream and the converter its tap uses. The
// stream is declared last so that it stops before the converter goes.
struct AudioProcessor::Capture {
    // Optional because the input format is known only once the stream is open. The tap
    // dereferences it unchecked when it resamples, so setupEngine fills it before starting the
    // stream.
    std::optional<platform::AudioResampler> converter;
    std::unique_ptr<platform::AudioInputStream> stream;
};

// Lets a stream's termination reach the processor only while it exists.
struct AudioProcessor::Lifeline {
    explicit Lifeline(AudioProcessor* processor) : processor(processor) {}

    template <typename Work>
    void run(Work&& work)
    {
        // The lock is held while the work runs, so cut() waits for a termination already under
        // way, and work arriving after cut() finds a null processor and is dropped.
        std::lock_guard guard(mutex);
        if (processor != nullptr) {
            std::forward<Work>(work)(*processor);
        }
    }
    void cut()
    {
        std::lock_guard guard(mutex);
        processor = nullptr;
    }

    std::mutex mutex;
    AudioProcessor* processor;
};

AudioProcessor::AudioProcessor()
    : AudioProcessor(std::make_shared<platform::PortAudioInput>([](std::uint64_t droppedBuffers) {
          // The handler captures nothing, so it does not depend on the lifetime of the processor.
          kestrow::Logging::error("Dropped " + std::to_string(droppedBuffers) +
                                  " captured buffers: the microphone's samples were not taken in time");
      }))
{
}

AudioProcessor::AudioProcessor(std::shared_ptr<platform::AudioInput> audioInput)
    : audioInput_(std::move(audioInput)),
      lifeline_(std::make_shared<Lifeline>(this))
{
}

AudioProcessor::~AudioProcessor()
{
    // Cut before stopping: finishing the stream runs its termination handler, which must not enter
    // a processor being destroyed. Stopping first would leave a window for another thread's
    // termination to reach it.
    lifeline_->cut();
    stopRecording();
}

std::vector<float> AudioProcessor::audioSamples() const
{
    // The caller gets a copy made under the lock, a snapshot that later buffers and purges do not
    // change.
    std::lock_guard guard(storeMutex_);
    return audioSamples_;
}

std::size_t AudioProcessor::audioSampleCount() const
{
    std::lock_guard guard(storeMutex_);
    return audioSamples_.size();
}

void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast)
{
    if (keepingLast < 0) {
        throw std::invalid_argument("Cannot keep a negative number of samples");
    }
    std::lock_guard guard(storeMutex_);
    // With 5000 samples stored and keepingLast 1600, the oldest 3400 are erased. A count of 0
    // empties the store, and one at or above the size changes nothing.
    if (static_cast<std::int64_t>(audioSamples_.size()) > keepingLast) {
        audioSamples_.erase(audioSamples_.begin(), audioSamples_.end() - keepingLast);
    }
}

std::vector<float> AudioProcessor::relativeEnergy() const
{
    std::lock_guard guard(storeMutex_);
    std::vector<float> energies;
    energies.reserve(audioEnergy_.size());
    for (const auto& record : audioEnergy_) {
        energies.push_back(record.rel);
    }
    return energies;
}

std::vector<AudioProcessor::EnergyRecord> AudioProcessor::audioEnergy() const
{
    std::lock_guard guard(storeMutex_);
    return audioEnergy_;
}

void AudioProcessor::suppressInputIfNeeded(std::vector<float>& samples) const
{
    if (isInputSuppressed_) {
        std::fill(samples.begin(), samples.end(), 0.0f);
    }
}

void AudioProcessor::processBuffer(const std::vector<float>& samples)
{
    // Measured before the store is locked, since it needs only the new samples and readers should
    // not wait for it.
    const Energy energy = calculateEnergy(samples);
    EnergyRecord record;
    std::size_t stored = 0;
    {
        std::lock_guard guard(storeMutex_);
        audioSamples_.insert(audioSamples_.end(), samples.begin(), samples.end());
        // Without earlier records the floor is infinite and the relative energy 0.
        float floor = std::numeric_limits<float>::infinity();
        // Up to 20 of the newest records: with 7 stored all 7 are scanned, with 35 those at
        // indices 15 to 34. The new record is appended after the scan, so it never lowers its own
        // floor.
        const std::size_t window = std::min(kFloorWindow, audioEnergy_.size());
        for (auto it = audioEnergy_.end() - static_cast<std::ptrdiff_t>(window); it != audioEnergy_.end(); ++it) {
            floor = std::min(floor, it->avg);
        }
        // The quietest recent average serves as the reference. With a floor of 0.01 and an average
        // of 0.1, the level lies halfway in decibels between floor and full scale, so the relative
        // energy is 0.5.
        record = {relativeEnergyOfAverage(energy.avg, floor), energy.avg, energy.max, energy.min};
        audioEnergy_.push_back(record);
        // Taken under the lock, so the log line below reports the size right after this append
        // even if another thread purges meanwhile.
        stored = audioSamples_.size();
    }
    std::shared_ptr<const AudioBufferCallback> callback;
    {
        // Only the pointer is copied under the lock. The shared ownership keeps the function alive
        // if setCallback replaces it during the call, and with both locks released the callback
        // can read the sample store without deadlock.
        std::lock_guard guard(callbackMutex_);
        callback = audioBufferCallback_;
    }
    if (callback && *callback) {
        (*callback)(samples);
    }
    // With the defaults this is 1600 × 20 = 32000 samples, two seconds at 16 kHz, so buffers of
    // 1600 log on every twentieth. The size must be an exact multiple, and the check for a
    // positive period prevents a division by zero.
    const std::int64_t period = minBufferLength_ * relativeEnergyWindow_;
    if (period > 0 && stored % static_cast<std::size_t>(period) == 0) {
        kestrow::Logging::debug("Current audio size: " + std::to_string(stored) +
                                " samples, most recent buffer: " + std::to_string(samples.size()) +
                                " samples, most recent energy: (rel: " + kestrow::detail::describe(record.rel) +
                                ", avg: " + kestrow::detail::describe(record.avg) + ", max: " + kestrow::detail::describe(record.max) +
                                ", min: " + kestrow::detail::describe(record.min) + ")");
    }
}

void AudioProcessor::setCallback(AudioBufferCallback callback)
{
    // An empty function is stored as a null pointer, which processBuffer skips. The allocation
    // happens before the lock is taken.
    auto stored = callback ? std::make_shared<const AudioBufferCallback>(std::move(callback)) : nullptr;
    std::lock_guard guard(callbackMutex_);
    audioBufferCallback_ = std::move(stored);
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices()
{
    platform::PortAudioInput audioInput;
    return getAudioDevices(audioInput);
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices(platform::AudioInput& audioInput)
{
    std::vector<platform::AudioInputDevice> devices;
    try {
        devices = audioInput.devices();
    } catch (const platform::AudioInputError& error) {
        kestrow::Logging::error("Error: Unable to get the number of audio devices.");
        kestrow::Logging::error(error.what());
        return {};
    }
    std::vector<AudioDevice> inputs;
    for (const auto& device : devices) {
        // Devices that only play are left out. The library's index becomes the id, which
        // assignAudioInput later casts back to an index.
        if (device.inputChannelCount >= 1) {
            inputs.push_back({static_cast<std::uint32_t>(device.index), device.name});
        }
    }
    return inputs;
}

std::optional<int> AudioProcessor::assignAudioInput(std::optional<AudioDeviceID> inputDeviceID)
{
    if (!inputDeviceID) {
        return std::nullopt;
    }
    const auto inputs = getAudioDevices(*audioInput_);
    // An output-only device also fails this test, because getAudioDevices has dropped it, and so
    // does every id when the device list cannot be read.
    if (std::none_of(inputs.begin(), inputs.end(), [&](const AudioDevice& device) { return device.id == *inputDeviceID; })) {
        kestrow::Logging::error("Error setting Audio Unit property: " + std::to_string(*inputDeviceID));
        return std::nullopt;
    }
    kestrow::Logging::info("Successfully set input device.");
    return static_cast<int>(*inputDeviceID);
}

std::unique_ptr<AudioProcessor::Capture> AudioProcessor::setupEngine(std::optional<AudioDeviceID> inputDeviceID)
{
    const std::optional<int> device = assignAudioInput(inputDeviceID);
    // Read once, so that the value checked is the value used even if another thread sets a new
    // length. A negative length would wrap to a huge size in the cast below.
    const std::int64_t bufferLength = minBufferLength_;
    if (bufferLength < 0 || bufferLength > std::numeric_limits<std::uint32_t>::max()) {
        throw WhisperError::audioProcessingFailed("Capture buffers of " + std::to_string(bufferLength) + " frames cannot be asked for");
    }
    auto capture = std::make_unique<Capture>();
    try {
        // The callback keeps a raw pointer to the Capture. It stays valid when ownership moves to
        // audioEngine_, because moving the unique_ptr does not move the object.
        capture->stream = audioInput_->open(device, static_cast<std::size_t>(bufferLength),
                                            [this, raw = capture.get()](const platform::PCMBuffer& buffer) { tap(*raw, buffer); });
    } catch (const platform::AudioInputError& error) {
        throw WhisperError::microphoneUnavailable(error.what());
    }
    const platform::AudioInputFormat format = capture->stream->format();
    // The converter takes an integer rate, so a format for which wholeRate gives no value is
    // refused here.
    const std::optional<int> rate = wholeRate(format.sampleRate);
    if (!rate || format.channelCount < 1) {
        throw WhisperError::audioProcessingFailed("Failed to create node format");
    }
    try {
        capture->converter.emplace(*rate, format.channelCount, static_cast<int>(kTargetSampleRate), 1);
    } catch (const platform::MediaError&) {
        throw WhisperError::audioProcessingFailed("Failed to create audio converter");
    }
    try {
        // Started last, since buffers may reach the tap on the delivery thread from here on. If
        // starting throws, the local capture is destroyed with its stream and converter.
        capture->stream->start();
    } catch (const platform::AudioInputError& error) {
        throw WhisperError::microphoneUnavailable(error.what());
    }
    return capture;
}

void AudioProcessor::tap(Capture& capture, const platform::PCMBuffer& buffer) noexcept
{
    // An exception leaving this noexcept function would end the program, so a standard exception
    // costs one buffer and an error line, and capture goes on.
    try {
        std::vector<float> samples;
        if (buffer.sampleRate() != kTargetSampleRate) {
            // The converter carries its filter's delay from buffer to buffer,
            // so the capture converts as one continuous stream.
            try {
                // The number of frames produced differs from the number fed in: 48 kHz input gives
                // about a third as many. Only the produced part of the output is copied.
                const std::size_t produced = capture.converter->convert(channelPointers(buffer), buffer.frameLength());
                const auto converted = capture.converter->output(0);
                samples.assign(converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(produced));
            } catch (const platform::MediaError& error) {
                kestrow::Logging::error(std::string("Failed to resample buffer: ") + error.what());
                return;
            }
        } else {
            samples = convertBufferToArray(buffer);
        }
        // Done before processBuffer, so the store, the energy records and the callback all see the
        // zeros while the sample count keeps growing with time.
        suppressInputIfNeeded(samples);
        processBuffer(samples);
    } catch (const std::exception& error) {
        kestrow::Logging::error(std::string("Failed to process a captured buffer: ") + error.what());
    }
}

void AudioProcessor::startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback)
{
    startCapture(inputDeviceID, std::move(callback), nullptr);
}

void AudioProcessor::startCapture(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback,
                                  std::shared_ptr<AudioSampleStreamContinuation> stream)
{
    // Declared outside the try block so that the old stream is finished after controlMutex_ is
    // released, on success and on failure. Its termination handler locks that same non-recursive
    // mutex in endStream.
    std::shared_ptr<AudioSampleStreamContinuation> replaced;
    try {
        std::lock_guard control(controlMutex_);
        // A capture left running would feed the store beside the new one.
        replaced = stopCapture();
        {
            std::lock_guard guard(storeMutex_);
            audioSamples_.clear();
            audioEnergy_.clear();
        }
        // The callback is in place before the first buffer arrives, and put
        // back when the start fails.
        std::shared_ptr<const AudioBufferCallback> previous;
        {
            std::lock_guard guard(callbackMutex_);
            previous = audioBufferCallback_;
        }
        setCallback(std::move(callback));
        try {
            audioEngine_ = setupEngine(inputDeviceID);
        } catch (...) {
            std::lock_guard guard(callbackMutex_);
            audioBufferCallback_ = std::move(previous);
            throw;
        }
        // Reached only when the new capture runs, so a failed start keeps the previous device id.
        // The control lock is still held, so an endStream for the new stream waits until the
        // stream is recorded here.
        lastInputDevice_ = inputDeviceID;
        streamContinuation_ = std::move(stream);
    } catch (...) {
        if (replaced) {
            replaced->finish();
        }
        throw;
    }
    if (replaced) {
        replaced->finish();
    }
}

AudioSampleStreamPair AudioProcessor::startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID)
{
    auto pair = makeAudioSampleStream();
    const std::shared_ptr<AudioSampleStreamContinuation> continuation = pair.second;
    // The stream is captured as a raw pointer used only for comparison. A shared pointer would
    // make the continuation own itself through its handler.
    continuation->onTermination([lifeline = lifeline_, stream = continuation.get()] {
        lifeline->run([&](AudioProcessor& processor) { processor.endStream(stream); });
    });
    try {
        startCapture(
            inputDeviceID, [continuation](const std::vector<float>& samples) { continuation->yield(samples); }, continuation);
    } catch (...) {
        // The caller still receives the pair and meets the error when reading the stream. The
        // failed start never recorded this continuation, so the endStream that follows finds no
        // match and does nothing.
        continuation->finish(std::current_exception());
    }
    return pair;
}

void AudioProcessor::endStream(const AudioSampleStreamContinuation* stream)
{
    std::lock_guard control(controlMutex_);
    // A stream that ends late must not stop a capture started after it. One taken out by
    // stopCapture no longer matches either, so its termination returns here.
    if (streamContinuation_.get() != stream) {
        return;
    }
    setCallback({});
    // The returned continuation is dropped without finish(), because this runs only as that stream
    // terminates.
    stopCapture();
}

std::shared_ptr<AudioSampleStreamContinuation> AudioProcessor::stopCapture()
{
    audioEngine_.reset();
    // Taking the stream out of the field leaves exactly one caller responsible for finishing it.
    return std::exchange(streamContinuation_, nullptr);
}

void AudioProcessor::pauseRecording()
{
    std::lock_guard control(controlMutex_);
    if (!audioEngine_) {
        return;
    }
    try {
        // The capture is kept with its converter, so resumeRecordingLive can start the same stream
        // again. A failed pause is logged, not thrown.
        audioEngine_->stream->pause();
    } catch (const platform::AudioInputError& error) {
        kestrow::Logging::error(error.what());
    }
}

void AudioProcessor::stopRecording()
{
    std::shared_ptr<AudioSampleStreamContinuation> ended;
    {
        std::lock_guard control(controlMutex_);
        ended = stopCapture();
        // A recording without a stream keeps its callback after the stop.
        if (ended) {
            // The stream ends with the capture and its callback with it.
            setCallback({});
        }
    }
    // Finished after the capture stopped, so the end follows every buffer;
    // and outside the lock, since the stream's end comes back to endStream.
    if (ended) {
        ended->finish();
    }
}

void AudioProcessor::resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback)
{
    std::lock_guard control(controlMutex_);
    // Two absent ids compare equal, so a default-input capture resumes with the default argument.
    // After stopRecording there is no engine, and this branch starts nothing.
    if (inputDeviceID == lastInputDevice_) {
        if (audioEngine_) {
            try {
                audioEngine_->stream->start();
            } catch (const platform::AudioInputError& error) {
                throw WhisperError::microphoneUnavailable(error.what());
            }
        }
    } else {
        // Stopped first: two captures would feed one store.
        audioEngine_.reset();
        // Unlike startCapture, this leaves the store, the energy records and the stream alone, so
        // samples from the new device follow those already held.
        audioEngine_ = setupEngine(inputDeviceID);
    }
    // Replaced only after the steps above succeed, so a throw leaves the stored callback in place.
    if (callback) {
        setCallback(std::move(callback));
    }
}

} // namespace vocalith
