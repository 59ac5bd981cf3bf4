#pragma once

#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

class ProjectViewModel;

// Steps 1 to 5 of a generation: the project's clips checked, the speech
// model prepared, each clip's audio exported and recognised, the words split
// into drafts for review.
//
// The run is one worker task that reads and changes the model's fields only
// on the main thread (through the model's MainThreadQueue, in the order the
// steps give), while the document reads, range checks, engine preparation,
// exports and recognitions block the worker. A cancellation reaches the
// running preparation, export and recognition through their stop tokens and
// is checked before each clip and before step 5. The clips' audio goes into
// "velmora-<UUID>" in the private temporary folder, which every way out of
// the run removes (links inside it are removed, never followed).
class GenerationPipeline {
public:
    // The application's private temporary folder, created when absent;
    // throws when it cannot be had. Called on a worker.
    using TemporaryFolder = std::function<std::filesystem::path()>;

    // `analytics` may be null: no events.
    GenerationPipeline(ProjectViewModel& model, std::shared_ptr<const SettingsStore> settings, AnalyticsClient* analytics,
                       TemporaryFolder temporaryFolder);

    // Main thread. Does nothing without a project or while working.
    void createSubtitles();
    void cancelGeneration();

    // The recognition time in seconds of `audioSeconds` of speech by the
    // model's factor ("base" 0.2, "large-v3" 0.9, else 0.35), at least 2 s.
    [[nodiscard]] static double estimateRecognition(double audioSeconds, const std::string& model);
    // The run's audio folder name prefix: "velmora-" + upper-case UUID.
    static constexpr std::string_view workingFolderPrefix = "velmora-";

private:
    struct Run;

    // The worker's part; throws what ends the run.
    void runTranscriptionPipeline(Run& run);
    void checkProject(Run& run);
    void prepareModel(Run& run);
    void processClips(Run& run);
    void makeDrafts(Run& run);
    // Main thread: the outcome of the run.
    void finish(const std::exception_ptr& error);

    ProjectViewModel& model_;
    AnalyticsClient* const analytics_;
    const TemporaryFolder temporaryFolder_;
    // Log lines are never localised: the engine's statuses read as the keys.
    const Localizer russian_;
    // Written and read on the main thread only, by the actions of the run.
    Clock::TimePoint runStartedAt_{};
    Clock::TimePoint modelStepStartedAt_{};
    Clock::TimePoint clipStepStartedAt_{};
};

} // namespace velmora::app
