#pragma once

#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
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
// The run is one worker task that takes what it works from when it starts
// (a Request: the worker reads no field of the model) and tells the main
// thread what happened through typed events, which apply() turns into fields
// and log lines in the steps' order; where it needs the model's state (the
// speech model, the drafts' making) it asks the main thread and waits. Both
// reach the model only while the run is the model's generation: a load or a
// reset puts it away, and from then on it changes nothing but isWorking at
// its end. The document reads, range checks, engine preparation, exports and
// recognitions block the worker. A cancellation reaches the running
// preparation, export and recognition through their stop tokens and is
// checked before each clip and before step 5. The clips' audio goes into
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
    struct Request;
    struct Run;
    // The run's steps as the worker tells them (defined with apply()).
    struct Event;

    // The worker's part; throws what ends the run.
    void runTranscriptionPipeline(Run& run);
    void checkProject(Run& run);
    void prepareModel(Run& run);
    void processClips(Run& run);
    void makeDrafts(Run& run);
    // Worker: hands the event to apply() on the main thread.
    void post(const Run& run, Event event);
    // Worker: runs `question` on the main thread and waits for its answer;
    // a run that is no longer current gets a CancellationError instead.
    template <class Question>
    auto ask(const Run& run, Question question);
    // Main thread: the one place a run's events change the model.
    void apply(Request& request, Event& event);
    // The run is the model's generation: no load or reset put it away (the
    // user's cancel leaves it current: it ends as cancelled).
    [[nodiscard]] bool isCurrent(const Request& request) const;
    // Main thread: the outcome of the run.
    void finish(const Request& request, const std::exception_ptr& error);

    ProjectViewModel& model_;
    AnalyticsClient* const analytics_;
    const TemporaryFolder temporaryFolder_;
    // Log lines are never localised: the engine's statuses read as the keys.
    const Localizer russian_;
};

} // namespace velmora::app
