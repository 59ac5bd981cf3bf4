/*
 * Stands in for the real speech engine so that preparation and transcription can be driven without
 * loading a model. A test builds a ScriptedFactory, passes factory() to the engine it checks, and
 * steers it from its own thread. The factory's changing state sits behind one mutex, and one
 * condition variable serves both directions: it tells the test that a creation or a stop happened,
 * and tells a held creation that it may go on.
 */
#pragma once

// A fake engine for the adaptor: records what it is asked, returns scripted
// results, and a factory that counts creations, can hold a preparation until
// released or stopped, and can fail.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Foundation/CancellationError.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"

namespace velmora::speech::testing {

class ScriptedRecognizer : public SpeechRecognizer {
public:
    vocalith::TranscriptionTimings timings{};
    std::vector<std::shared_ptr<vocalith::TranscriptionResult>> results;
    // Grows by one per call in step with options, so the same index in both describes the same
    // call. No lock guards them; read them after the transcription has returned.
    std::vector<std::string> audioPaths;
    std::vector<vocalith::DecodingOptions> options;

    [[nodiscard]] vocalith::TranscriptionTimings currentTimings() const override { return timings; }
    std::vector<std::shared_ptr<vocalith::TranscriptionResult>>
    transcribe(const std::string& audioPath, const vocalith::DecodingOptions& decodeOptions, std::stop_token) override
    {
        audioPaths.push_back(audioPath);
        options.push_back(decodeOptions);
        return results;
    }
};

inline vocalith::TranscriptionTimings sampleTimings()
{
    vocalith::TranscriptionTimings timings;
    timings.modelLoading = 1.5;
    timings.encoderLoadTime = 0.25;
    timings.decoderLoadTime = 0.5;
    timings.tokenizerLoadTime = 0.125;
    return timings;
}

// Hands out `recognizer` (or throws `failure` when set); thread-safe.
class ScriptedFactory {
public:
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();

    explicit ScriptedFactory(bool holdUntilReleased = false) : held_(holdUntilReleased) { recognizer->timings = sampleTimings(); }

    [[nodiscard]] SpeechRecognizerFactory factory()
    {
        // The closure keeps a raw pointer to this object, so the ScriptedFactory must outlive the
        // engine that calls it.
        return [this](const vocalith::VocalithConfig& config, std::stop_token stop) -> std::shared_ptr<SpeechRecognizer> {
            std::unique_lock lock(mutex_);
            configs_.push_back(config);
            ++creations_;
            // Stored under the same lock as the count, so once waitForCreations returns,
            // stopRequested already looks at this creation's token.
            stop_ = stop;
            changed_.notify_all();
            // The wait returns the predicate's value: true once held_ is false, even if a stop was
            // requested too, and false only when a stop arrives while still held.
            if (!changed_.wait(lock, stop, [this] { return !held_; })) {
                ++stops_;
                changed_.notify_all();
                throw platform::CancellationError();
            }
            // Read after the hold, so a message set while a creation waits still takes effect; an
            // empty message means success.
            if (!failure_.empty()) throw std::runtime_error(failure_);
            return recognizer;
        };
    }

    void failWith(std::string message)
    {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void waitForCreations(int count)
    {
        std::unique_lock lock(mutex_);
        // The count runs from construction, so a second creation is awaited with 2, not 1.
        changed_.wait(lock, [&] { return creations_ >= count; });
    }
    // Waits until `count` held preparations were stopped.
    void waitForStops(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stops_ >= count; });
    }
    // Whether the last preparation's stop was requested, now.
    [[nodiscard]] bool stopRequested()
    {
        const std::lock_guard lock(mutex_);
        return stop_.stop_requested();
    }
    [[nodiscard]] int creations()
    {
        const std::lock_guard lock(mutex_);
        return creations_;
    }
    [[nodiscard]] std::vector<vocalith::VocalithConfig> configs()
    {
        const std::lock_guard lock(mutex_);
        return configs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool held_;
    std::string failure_;
    int creations_ = 0;
    int stops_ = 0;
    std::stop_token stop_;
    std::vector<vocalith::VocalithConfig> configs_;
};

} // namespace velmora::speech::testing
