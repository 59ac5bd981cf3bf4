#pragma once

#include "VelmoraSpeech/DiscoveredWhisperModel.hpp"
#include "VelmoraSpeech/ModelPreparationMetrics.hpp"
#include "VelmoraSpeech/ModelPreparationStatus.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"
#include "VelmoraSpeech/TranscriptionEngine.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/TaskOutcome.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::app {

class ProjectViewModel;

// The project model's one speech engine handle: discovery of the model
// folders, the handle cached by engine key, the early background preparation
// with its watchdog lines, and the bookkeeping when a preparation ends. Its
// state is the model's fields; main thread only.
class SpeechModelLifecycle {
public:
    using Done = std::function<void()>;
    using Discover = std::function<std::vector<speech::DiscoveredWhisperModel>()>;
    using Engine = std::pair<std::shared_ptr<speech::TranscriptionEngine>, std::string>;

    // Settings key: the locations of other speech applications whose presence
    // is logged after a discovery (a list of paths; absent or empty: none).
    static constexpr std::string_view otherApplicationsKey = "speechApplicationPaths";
    // The log's audit lines while a background preparation runs.
    static constexpr std::chrono::seconds watchdogStep{90};
    static constexpr std::chrono::milliseconds popupCloseDelay{400};

    SpeechModelLifecycle(ProjectViewModel& model, std::shared_ptr<SettingsStore> settings, speech::SpeechRecognizerFactory recognizers,
                         Discover discover);

    // "small|<folder, normalised>" or "small|download".
    [[nodiscard]] static std::string engineKey(const std::string& model, const std::optional<std::filesystem::path>& folder);
    // "modelLoadDuration.<model>.v1": the seconds of the last real load.
    [[nodiscard]] static std::string loadDurationKey(const std::string& model);

    // Discovery on a worker; `done` runs on the main thread once the results
    // are in the fields (not when the model is gone first).
    void refreshModelAvailability(Done done = {});
    // The cached handle for the folder's key; a new key replaces it (and
    // cancels its background preparation).
    Engine transcriptionEngine(const std::optional<std::filesystem::path>& modelFolder);
    // Starts the background preparation unless the model is working, absent,
    // prepared or already preparing; `done` runs once it has started (or not).
    void prepareSpeechModelAtLaunch(Done done = {});
    void startModelPreparationWatchdog(const std::filesystem::path& modelFolder);
    void markTranscriptionEnginePrepared(const std::string& key, const speech::ModelPreparationMetrics& metrics);
    void completeModelPreparationPopup();

private:
    void applyDiscovery(const std::vector<speech::DiscoveredWhisperModel>& found);
    void continueLaunch();
    void showStatus(const speech::ModelPreparationStatus& status);
    void backgroundPreparationEnded(std::uint64_t run, const std::string& key, TaskOutcome<speech::ModelPreparationMetrics>& outcome);
    // The cancellation path: the replaced preparation's delivery is dropped,
    // so the one who cancels does its bookkeeping.
    void backgroundPreparationCancelled();
    void stopWatchdog();
    void watchdogCheck(bool first);

    ProjectViewModel& model_;
    const std::shared_ptr<SettingsStore> settings_;
    const speech::SpeechRecognizerFactory recognizers_;
    const Discover discover_;
    // Log lines are never localised: the engine's statuses in the log read
    // as the table's keys.
    const Localizer russian_;
    // Counts background preparations, so that a late outcome is told from
    // the current one.
    std::uint64_t preparationRun_ = 0;
};

} // namespace velmora::app
