#pragma once

// The model as the lifecycle and loading tests build it: a scripted speech
// engine factory whose preparations the test holds and ends one by one, a
// discovery that returns what the test says, a file dialog the test answers,
// a preview that records what it is asked, and an analytics client that
// records the events it sends.

#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Http/HttpClient.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace velmora::app {

// Reads what the operations left in the fields no window sees.
struct ProjectLifecycleTestAccess {
    static void setWorking(ProjectViewModel& model, bool working) { model.putIsWorking(working); }
    static void showPopup(ProjectViewModel& model) { model.putShowModelPreparationPopup(true); }
    static void setDrafts(ProjectViewModel& model, std::vector<SubtitleDraft> drafts) { model.putSubtitleDrafts(std::move(drafts)); }
    static void setWords(ProjectViewModel& model, std::vector<SpokenWord> words) { model.putRecognizedWords(std::move(words)); }
    static void setUndo(ProjectViewModel& model, ProjectViewModel::DraftSnapshots undo, ProjectViewModel::DraftSnapshots redo)
    {
        model.putUndoStack(std::move(undo));
        model.putRedoStack(std::move(redo));
    }
    static void setProgress(ProjectViewModel& model, double progress) { model.putProgress(progress); }
    // A bundle offered as the output, as a written one would be.
    static void setOutput(ProjectViewModel& model, std::filesystem::path url) { model.putOutputURL(std::move(url)); }
    static void setGeneration(ProjectViewModel& model, TaskHandle handle) { model.generationTask_ = std::move(handle); }
    static const std::map<std::string, speech::DiscoveredWhisperModel>& discovered(const ProjectViewModel& model)
    {
        return model.discoveredModels_;
    }
    static const std::optional<std::string>& preparedKey(const ProjectViewModel& model) { return model.preparedTranscriptionEngineKey_; }
    static const std::optional<std::string>& cachedKey(const ProjectViewModel& model) { return model.cachedTranscriptionEngineKey_; }
    static bool backgroundPreparationRuns(const ProjectViewModel& model) { return model.backgroundModelPreparationTask_.has_value(); }
    static bool watchdogRuns(const ProjectViewModel& model)
    {
        return model.modelPreparationWatchdogTask_ && model.modelPreparationWatchdogTask_->isActive();
    }
};

namespace projecttest {

// An engine that loaded in the given times and recognises nothing.
class SilentRecognizer final : public speech::SpeechRecognizer {
public:
    [[nodiscard]] vocalith::TranscriptionTimings currentTimings() const override
    {
        vocalith::TranscriptionTimings timings;
        timings.encoderLoadTime = 0.25;
        timings.decoderLoadTime = 0.5;
        timings.tokenizerLoadTime = 0.125;
        return timings;
    }
    std::vector<std::shared_ptr<vocalith::TranscriptionResult>> transcribe(const std::string&, const vocalith::DecodingOptions&,
                                                                           std::stop_token) override
    {
        return {};
    }
};

// Each preparation (engine creation) waits until the test ends it, with
// success or a failure; a requested stop ends it at once unless the script
// says to ignore stops (a model load that finishes late). Thread-safe.
class ScriptedSpeech {
public:
    bool ignoreStops = false;

    [[nodiscard]] speech::SpeechRecognizerFactory factory()
    {
        return [this](const vocalith::VocalithConfig& config, std::stop_token stop) -> std::shared_ptr<speech::SpeechRecognizer> {
            std::unique_lock lock(mutex_);
            const std::size_t index = calls_.size();
            calls_.push_back({config.modelFolder.value_or(""), false, "", {}});
            changed_.notify_all();
            const auto ended = [&] { return calls_[index].ended; };
            if (ignoreStops) {
                changed_.wait(lock, ended);
            } else if (!changed_.wait(lock, stop, ended)) {
                throw platform::CancellationError();
            }
            if (!calls_[index].failure.empty()) {
                throw std::runtime_error(calls_[index].failure);
            }
            auto recognizer = std::make_shared<SilentRecognizer>();
            calls_[index].recognizer = recognizer;
            return recognizer;
        };
    }

    // Waits until `count` preparations have started.
    void waitForCalls(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_.size() >= count; });
    }
    // Ends preparation `index`; an empty failure is a success.
    void end(std::size_t index, std::string failure = "")
    {
        waitForCalls(index + 1);
        const std::lock_guard lock(mutex_);
        calls_[index].ended = true;
        calls_[index].failure = std::move(failure);
        changed_.notify_all();
    }
    // Whether the engine that preparation `index` made is gone (with its handle).
    [[nodiscard]] bool released(std::size_t index)
    {
        const std::lock_guard lock(mutex_);
        return calls_[index].recognizer.expired();
    }
    [[nodiscard]] std::vector<std::string> folders()
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> folders;
        for (const auto& call : calls_) {
            folders.push_back(call.folder);
        }
        return folders;
    }

private:
    struct Call {
        std::string folder;
        bool ended;
        std::string failure;
        std::weak_ptr<speech::SpeechRecognizer> recognizer;
    };
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Call> calls_;
};

// What discovery finds, as the test sets it; called on a worker.
class ScriptedDiscovery {
public:
    void set(std::vector<speech::DiscoveredWhisperModel> models)
    {
        const std::lock_guard lock(mutex_);
        models_ = std::move(models);
    }
    [[nodiscard]] std::function<std::vector<speech::DiscoveredWhisperModel>()> function()
    {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++calls_;
            return models_;
        };
    }
    [[nodiscard]] int calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<speech::DiscoveredWhisperModel> models_;
    int calls_ = 0;
};

class FakeFileDialog final : public FileDialog {
public:
    void chooseFileOrFolder(const std::string& message, const std::filesystem::path& folder, Completion completion) override
    {
        messages.push_back(message);
        folders.push_back(folder);
        pending = std::move(completion);
    }
    Close chooseSaveLocation(const std::filesystem::path& folder, const std::string& proposedName, const std::string& extension,
                             Completion completion) override
    {
        folders.push_back(folder);
        proposedNames.push_back(proposedName + "|" + extension);
        pending = std::move(completion);
        // Closed as the user's cancel would: the answer still pending is given.
        return [this] {
            ++closed;
            if (auto answer = std::exchange(pending, nullptr)) {
                answer(std::nullopt);
            }
        };
    }
    std::vector<std::string> messages;
    // Save dialogs closed by their owner.
    int closed = 0;
    // The folder each dialog opened in.
    std::vector<std::filesystem::path> folders;
    // "name|extension" of each save dialog.
    std::vector<std::string> proposedNames;
    Completion pending;
};

class RecordingPreview final : public TimelinePreviewController {
public:
    struct Record {
        std::vector<std::vector<TimelineMediaSlice>> prepared;
        int pauses = 0;
    };
    explicit RecordingPreview(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    void prepare(std::vector<TimelineMediaSlice> slices) override { record_->prepared.push_back(std::move(slices)); }
    void play(double, double) override {}
    void pause() override { ++record_->pauses; }
    [[nodiscard]] double rate() const override { return 0; }
    void seek(double) override {}
    [[nodiscard]] double currentTime() const override { return 0; }
    [[nodiscard]] double duration() const override { return 0; }

private:
    std::shared_ptr<Record> record_;
};

// Answers every send with 200 and keeps the event names.
class RecordingHttp final : public platform::HttpClient {
public:
    platform::HttpResponse send(const platform::HttpRequest& request) override
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(nlohmann::json::parse(request.body).at("eventName"));
        platform::HttpResponse response;
        response.status = 200;
        return response;
    }
    platform::HttpResponse download(const platform::HttpRequest&, const std::filesystem::path&) override
    {
        platform::HttpResponse response;
        response.status = 404;
        return response;
    }
    [[nodiscard]] std::vector<std::string> events()
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

inline speech::DiscoveredWhisperModel smallModel(std::filesystem::path folder, std::string source = "Velmora Subtitles",
                                                 std::string name = "small")
{
    return {.name = std::move(name), .folder = std::move(folder), .sourceApplication = std::move(source), .sizeBytes = 487'654'321};
}

struct LifecycleFixture : ModelFixture {
    ScriptedSpeech speech;
    ScriptedDiscovery discovery;
    FakeFileDialog dialog;
    std::shared_ptr<RecordingPreview::Record> preview = std::make_shared<RecordingPreview::Record>();
    std::shared_ptr<RecordingHttp> http = std::make_shared<RecordingHttp>();
    std::unique_ptr<AnalyticsClient> analytics;
    // Takes the reads the models' ends do not wait for, and joins them at the end.
    UnwaitedWork unwaitedWork;
    // How a load reads the document.
    std::function<FCPXMLDocument(const std::filesystem::path&, std::stop_token)> readProject = [](const std::filesystem::path& url,
                                                                                                  std::stop_token stop) {
        return FCPXMLDocument(url, FCPXMLDocument::maximumNodes, std::move(stop));
    };

    LifecycleFixture()
    {
        store->setString(AnalyticsClient::hostKey, "analytics.invalid");
        analytics = std::make_unique<AnalyticsClient>(store, http, AnalyticsClient::Configuration{});
        analytics->setEnabled(true);
    }

    [[nodiscard]] std::unique_ptr<ProjectViewModel> makeModel()
    {
        const Localizer& localizer = localizers.emplace_back(strings, store);
        return std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = store,
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<RecordingPreview>(preview),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = logFile,
            .settingsWriteDelay = settingsWriteDelay,
            .speechRecognizers = speech.factory(),
            .discoverModels = discovery.function(),
            .readProject = readProject,
            .unwaitedWork = &unwaitedWork,
            .analytics = analytics.get(),
            .fileDialog = &dialog,
        });
    }

    // The events sent so far, in order (one worker sends them one by one).
    [[nodiscard]] std::vector<std::string> events()
    {
        analytics->waitUntilIdle();
        return http->events();
    }
};

// The log lines without their "[HH:mm:ss] " stamps.
inline std::vector<std::string> logTexts(const ProjectViewModel& model)
{
    std::vector<std::string> texts;
    for (const auto& line : model.logLines()) {
        texts.push_back(line.size() > 11 ? line.substr(11) : line);
    }
    return texts;
}

inline bool logged(const ProjectViewModel& model, const std::string& text)
{
    const auto texts = logTexts(model);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace projecttest
} // namespace velmora::app
