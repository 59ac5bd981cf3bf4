#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraSpeech/ModelPreparationMetrics.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"

namespace velmora::speech {

// One speech engine for one model, prepared once and shared by every caller.
// Operations block; run them on a worker thread.
class TranscriptionEngine {
public:
    // Called with each status text; may run on any thread.
    using StatusCallback = std::function<void(const std::string& status)>;

    // Stores the values; creates no engine and touches no file.
    TranscriptionEngine(std::string model, std::optional<std::filesystem::path> modelFolder,
                        SpeechRecognizerFactory makeRecognizer = defaultRecognizerFactory());
    TranscriptionEngine(const TranscriptionEngine&) = delete;
    TranscriptionEngine& operator=(const TranscriptionEngine&) = delete;

    [[nodiscard]] const std::string& model() const noexcept { return model_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& modelFolder() const noexcept { return modelFolder_; }

    // Creates the engine once. A caller arriving while a preparation runs
    // waits for it and gets its outcome (its own callback is not called);
    // after a success every call returns the stored metrics marked reused;
    // after a failure the next call starts over.
    ModelPreparationMetrics prepare(const StatusCallback& onStatus = {});

    // Prepares silently, then transcribes the file. An absent language lets
    // the engine detect each file's language.
    std::vector<SpokenWord> transcribe(const std::filesystem::path& audioURL, std::optional<std::string> language);

    // Callers waiting for the running preparation (0 when none runs).
    [[nodiscard]] std::size_t preparationWaiterCount();

    [[nodiscard]] static SpeechRecognizerFactory defaultRecognizerFactory();

private:
    ModelPreparationMetrics loadModel(const StatusCallback& onStatus, std::chrono::steady_clock::time_point startedAt);
    [[nodiscard]] vocalith::VocalithConfig configuration() const;
    // Under the lock: no preparation runs and nobody waits for one.
    void endPreparation();

    const std::string model_;
    const std::optional<std::filesystem::path> modelFolder_;
    const SpeechRecognizerFactory makeRecognizer_;

    std::mutex mutex_;
    std::shared_ptr<SpeechRecognizer> vocalith_;
    std::optional<ModelPreparationMetrics> preparationMetrics_;
    // Present while a preparation runs; waiters share its outcome.
    std::optional<std::shared_future<ModelPreparationMetrics>> preparation_;
    std::size_t preparationWaiters_ = 0;
};

} // namespace velmora::speech
