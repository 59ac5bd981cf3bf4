#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraSpeech/ModelPreparationMetrics.hpp"
#include "VelmoraSpeech/ModelPreparationStatus.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"

namespace velmora::speech {

// One speech engine for one model, prepared once and shared by every caller.
// Operations block; run them on a worker thread. A requested stop ends a call
// with platform::CancellationError.
class TranscriptionEngine {
public:
    // Called with each step of a preparation, on the thread of the caller
    // that started it.
    using StatusCallback = std::function<void(const ModelPreparationStatus& status)>;

    // Stores the values; creates no engine and touches no file.
    TranscriptionEngine(std::string model, std::optional<std::filesystem::path> modelFolder,
                        SpeechRecognizerFactory makeRecognizer = defaultRecognizerFactory());
    // Stops a preparation nobody waits for any more and waits for it to end.
    ~TranscriptionEngine();
    TranscriptionEngine(const TranscriptionEngine&) = delete;
    TranscriptionEngine& operator=(const TranscriptionEngine&) = delete;

    [[nodiscard]] const std::string& model() const noexcept { return model_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& modelFolder() const noexcept { return modelFolder_; }

    // Creates the engine once. A caller arriving while a preparation runs
    // waits for it and gets its outcome (its own callback is not called);
    // after a success every call returns the stored metrics marked reused;
    // after a failure the next call starts over.
    //
    // The preparation runs on a thread of its own and every caller, the one
    // that started it included, only waits for it. So a caller whose `stop`
    // is requested leaves at once with platform::CancellationError, and the
    // preparation goes on for the others; only when the last caller has left
    // is the preparation itself stopped (within one model load). A caller
    // arriving while such an abandoned preparation winds down waits for it
    // to end and then starts a new one (unless it succeeded after all).
    ModelPreparationMetrics prepare(const StatusCallback& onStatus = {}, std::stop_token stop = {});

    // Prepares silently, then transcribes the file. An absent language lets
    // the engine detect each file's language. `stop` reaches the preparation,
    // the audio load and every decoder step.
    std::vector<SpokenWord> transcribe(const std::filesystem::path& audioURL, std::optional<std::string> language,
                                       std::stop_token stop = {});

    // Callers that joined the running preparation after it started (0 when
    // none runs).
    [[nodiscard]] std::size_t preparationWaiterCount();

    [[nodiscard]] static SpeechRecognizerFactory defaultRecognizerFactory();

private:
    // One run of the preparation and the callers waiting for it; guarded by mutex_.
    struct Preparation {
        // Requested when the last caller has left.
        std::stop_source stop;
        bool starterWaiting = true;
        std::size_t waiters = 0;
        // Every status so far, for the caller that started it.
        std::vector<ModelPreparationStatus> statuses;
        bool done = false;
        std::optional<ModelPreparationMetrics> metrics;
        std::exception_ptr error;
    };

    // Waits, with the lock held, for the preparation's outcome, handing the
    // caller that started it its statuses (when it gave a callback).
    ModelPreparationMetrics awaitPreparation(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Preparation>& preparation,
                                             bool starter, const StatusCallback* onStatus, const std::stop_token& stop);
    // The preparation thread's body; throws nothing.
    void runPreparation(const std::shared_ptr<Preparation>& preparation) noexcept;
    ModelPreparationMetrics loadModel(Preparation& preparation, std::chrono::steady_clock::time_point startedAt);
    void report(Preparation& preparation, ModelPreparationStatus::Kind kind);
    [[nodiscard]] vocalith::VocalithConfig configuration() const;

    const std::string model_;
    const std::optional<std::filesystem::path> modelFolder_;
    const SpeechRecognizerFactory makeRecognizer_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::shared_ptr<SpeechRecognizer> vocalith_;
    std::optional<ModelPreparationMetrics> preparationMetrics_;
    // Present while a preparation runs.
    std::shared_ptr<Preparation> preparation_;
    std::thread preparer_;
};

} // namespace velmora::speech
