/*
 * Turns a project's audio into subtitle drafts: createSubtitles() copies what the run needs and
 * starts a worker, which plans the clips, prepares the speech engine, exports and transcribes clip
 * after clip and hands the words over to become drafts. The worker changes the view model only
 * through the main thread: post() sends an event and goes on, ask() waits for an answer. Both
 * first check that the run is still the model's current one; if not, an event is dropped and a
 * question ends in a cancellation. Errors travel up the worker as exceptions, and finish() turns
 * them into status, message and editor stage on the main thread.
 */
#include "VelmoraSubtitlesApp/Project/GenerationPipeline.hpp"

#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "VelmoraCore/AudioRangeExporter.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSpeech/WhisperLanguageCatalog.hpp"
#include "VelmoraSubtitlesApp/FormatByteCount.hpp"
#include "VelmoraSubtitlesApp/FormatDuration.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/PipelineError.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

double secondsBetween(Clock::TimePoint start, Clock::TimePoint end) { return std::chrono::duration<double>(end - start).count(); }

// The engine's times can run past the end of the audio it was given (the
// last window is padded): a word belongs to its clip, so that its phrase
// gets a title there instead of falling outside every clip. A time that is
// not a number (which std::clamp keeps, and no sort can order) is placed
// where the clip's previous word ended: the engine gives words in the order
// they were said.
SpokenWord withinClip(SpokenWord word, double start, double end, double previousEnd)
{
    if (std::isnan(word.start)) {
        word.start = previousEnd;
    }
    // std::clamp needs start <= end, which processClips() sees to. In a clip from 10 to 15 s, a
    // word at 14.8–15.4 s ends at 15, and one at 15.2–15.6 s shrinks to the single point 15.
    word.start = std::clamp(word.start, start, end);
    word.end = std::isnan(word.end) ? word.start : std::clamp(word.end, start, end);
    return word;
}

// One visitor of several lambdas.
template <class... Steps>
struct Overloaded : Steps... {
    using Steps::operator()...;
};

// Set once on the main thread, waited for on the worker.
class Latch {
public:
    void open()
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so a waiter that has just found it false cannot miss the
        // notification before it sleeps.
        open_ = true;
        changed_.notify_all();
    }
    void wait(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex_);
        // Only condition_variable_any can wait on a stop token. The result is the flag itself, so
        // a latch opened at the same moment as the stop counts as open.
        if (!changed_.wait(lock, stop, [this] { return open_; })) {
            throw platform::CancellationError();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

// The run's audio folder, removed with its contents however the run ends.
// remove_all takes a symbolic link inside it away without entering it.
class WorkingFolder {
public:
    explicit WorkingFolder(fs::path path) : path_(std::move(path)) {}
    ~WorkingFolder()
    {
        // The overload with an error code reports a failed removal there instead of throwing: an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path path_;
};

} // namespace

// Taken on the main thread when the run starts.
struct GenerationPipeline::Request {
    // What the worker works from.
    fs::path input;
    // The recognition language's code, or "auto".
    std::string language;
    // The speech model's name.
    std::string model;
    // The user's cancellation; load and reset cancel it too, and drop the
    // model's handle on it, which puts the run away.
    std::shared_ptr<TaskHandle::State> task = std::make_shared<TaskHandle::State>();
    // Main thread only: when the steps began, on the model's clock.
    Clock::TimePoint startedAt{};
    // Set by prepareModel()'s first question, read when EnginePrepared is applied.
    Clock::TimePoint modelStepStartedAt{};
    // Set again by ClipStarted and by AudioExported, so export and recognition are timed apart.
    Clock::TimePoint clipStepStartedAt{};
};

// The worker's own state, alive on its stack for one run. checkProject() fills the clips and the
// estimate, prepareModel() the engine, processClips() the words, and makeDrafts() moves the words
// out. The stop callbacks hold its address; their type forbids copying and moving, and so the run
// cannot be copied or moved either.
struct GenerationPipeline::Run {
    Run(std::shared_ptr<Request> taken, std::stop_token ownerStop)
        : request(std::move(taken)),
          cancel(request->task->stop.get_token()),
          owner(std::move(ownerStop))
    {
    }

    // Shared with the events and questions sent to the main thread: a queued event can still need
    // it after the run is gone.
    const std::shared_ptr<Request> request;
    // The user's cancellation, or the run put away.
    const std::stop_token cancel;
    // The model going away: every wait for the main thread ends on it.
    const std::stop_token owner;
    // Either of them: what the engine and the export are given.
    std::stop_source either;
    // Must stay below `either`: when a stop was requested already, the callback runs inside this
    // initialisation. Members go in reverse order, so both callbacks are also unhooked before
    // `either` is destroyed.
    std::stop_callback<std::function<void()>> forwardCancel{cancel, [this] { either.request_stop(); }};
    std::stop_callback<std::function<void()>> forwardOwner{owner, [this] { either.request_stop(); }};

    std::vector<std::pair<TimelineMediaSlice, AudioRangePlan>> clips;
    // Clips lost in either stage: no usable plan, or a failed export or recognition.
    int skipped = 0;
    // Of the recognition, in seconds.
    double estimate = 0;
    // Released with the run, on the worker: the last handle waits for its preparation.
    std::shared_ptr<speech::TranscriptionEngine> engine;
    fs::path folder;
    // In timeline seconds and in the order of the clips; makeDrafts() sorts them.
    std::vector<SpokenWord> words;
};

// The steps the worker tells of, in the order it does them.
struct GenerationPipeline::Event {
    struct ProjectReading {};
    struct SlicesFound {
        std::size_t count;
    };
    // A line of its own: a clip's media checked, a clip skipped.
    struct Line {
        std::string text;
    };
    struct ClipsChecked {
        std::size_t usable;
        int skipped;
        double speech;
        // Of the recognition, in seconds.
        double estimate;
    };
    struct EngineStatus {
        speech::ModelPreparationStatus status;
    };
    struct PreparationFailed {};
    struct EnginePrepared {
        // Came with the engine's handle; sent back so that the model marks this same engine as
        // prepared.
        std::string key;
        speech::ModelPreparationMetrics metrics;
        double estimate;
    };
    struct ClipStarted {
        int ordinal;
        int total;
        // The position of the progress bar as a fraction of the whole run.
        double progress;
        std::string file;
    };
    struct AudioExported {
        int ordinal;
        int total;
        AudioExportResult result;
    };
    struct ClipRecognized {
        int ordinal;
        std::size_t words;
        // Length of the exported audio in seconds, the divisor of the real-time factor in the log.
        double exported;
    };

    std::variant<ProjectReading, SlicesFound, Line, ClipsChecked, EngineStatus, PreparationFailed, EnginePrepared, ClipStarted,
                 AudioExported, ClipRecognized>
        step;
};

GenerationPipeline::GenerationPipeline(ProjectViewModel& model, std::shared_ptr<const SettingsStore> settings, AnalyticsClient* analytics,
                                       TemporaryFolder temporaryFolder)
    : model_(model),
      analytics_(analytics),
      temporaryFolder_(std::move(temporaryFolder)),
      russian_(std::make_shared<const StringTable>(), std::move(settings))
{
}

double GenerationPipeline::estimateRecognition(double audioSeconds, const std::string& model)
{
    // 60 s of speech give 12 s with "base", 54 s with "large-v3" and 21 s with another name.
    const double factor = model == "base" ? 0.2 : model == "large-v3" ? 0.9 : 0.35;
    const double seconds = audioSeconds * factor;
    // NaN compares false with everything, so it needs a test of its own. Short audio is held at 2
    // s: 5 s with "base" would give 1.
    return std::isnan(seconds) || seconds < 2 ? 2.0 : seconds;
}

void GenerationPipeline::createSubtitles()
{
    ProjectViewModel& m = model_;
    // isWorking stays set until finish() clears it, also for a run that was put away, so a second
    // run cannot start while the first still uses the worker.
    if (!m.inputURL() || m.isWorking()) {
        return;
    }
    if (analytics_ != nullptr) {
        analytics_->track(AnalyticsEvent::transcription, false);
        analytics_->trackStyle(m.titleStyle());
    }
    m.putIsWorking(true);
    m.putEditorStage(EditorStage::processing);
    ProjectViewModel::call(m.onWorkspaceExpansion());
    m.putProgress(0.02);
    m.putErrorMessage(std::nullopt);
    // Without a prepared engine the waiting window opens at once, long before the worker reaches
    // prepareModel().
    if (!m.preparedTranscriptionEngineKey_) {
        // A background preparation already running keeps its start time and the user's choice to
        // dismiss the window; only a fresh wait resets them.
        if (!m.backgroundModelPreparationTask_) {
            m.putModelPreparationStartedAt(m.clock().now());
            m.putModelPreparationPopupDismissed(false);
        }
        m.putModelPreparationStatus(m.text().localized("Загружаем встроенную модель в память…"));
        if (!m.modelPreparationPopupDismissed()) {
            m.putShowModelPreparationPopup(true);
            m.log("Модель ещё не готова: показываем окно ожидания перед генерацией");
        }
    }
    const std::string locale = m.text().language() == AppLanguage::english ? "en" : "ru";
    m.log("Запуск генерации: язык " + speech::WhisperLanguageCatalog::displayName(m.language(), locale) + " (" + m.language() +
          "), модель " + m.whisperModel());

    // The worker reads these copies on its own thread, with no trip to the main one.
    auto request = std::make_shared<Request>();
    request->input = *m.inputURL();
    request->language = m.language();
    request->model = m.whisperModel();
    // Built on the request's own task state: isCurrent() recognises the run by comparing against
    // this handle.
    m.generationTask_ = TaskHandle(request->task);
    m.tasks().start(
        [this, request](std::stop_token owner) {
            // Constructed inside the worker's function, so that it is also destroyed there, its
            // engine handle included.
            Run run(request, std::move(owner));
            runTranscriptionPipeline(run);
        },
        [this, request](TaskOutcome<std::monostate>& outcome) { finish(*request, outcome.error()); });
}

void GenerationPipeline::cancelGeneration()
{
    ProjectViewModel& m = model_;
    if (m.showModelPreparationPopup()) {
        m.putModelPreparationStatus(m.text().localized("Отменяем подготовку…"));
    }
    // Only asks for the stop. The handle stays in place, so the run is still current when it
    // unwinds, and finish() is what reports the cancellation and clears the working state.
    if (m.generationTask_) {
        m.generationTask_->cancel();
    }
}

// Also false when the model holds no handle at all, as after finish() has reset it.
bool GenerationPipeline::isCurrent(const Request& request) const { return model_.generationTask_ == TaskHandle(request.task); }

void GenerationPipeline::post(const Run& run, Event event)
{
    // Takes the request and not the run, which lives on the worker's stack and may be gone when
    // the event is applied.
    model_.mainThread().run([this, request = run.request, event = std::move(event)]() mutable { apply(*request, event); });
}

// Runs the question on the main thread and blocks the worker until it is answered, so a question
// must never wait for something that itself needs the main thread. The wait is given the owner's
// token alone: a user's cancellation does not break it off, and a question that cares has to check
// for one itself.
template <class Question>
auto GenerationPipeline::ask(const Run& run, Question question)
{
    return model_.mainThread().call(
        [this, request = run.request, question = std::move(question)]() mutable {
            // Ends a run that was put away at its next question, before it can touch the project
            // open now.
            if (!isCurrent(*request)) {
                throw platform::CancellationError();
            }
            return question(*request);
        },
        run.owner);
}

void GenerationPipeline::apply(Request& request, Event& event)
{
    ProjectViewModel& m = model_;
    // Put away, it would write into the project now open.
    if (!isCurrent(request)) {
        return;
    }
    using E = Event;
    // Every alternative of the variant needs its lambda here, or the visit does not compile; a new
    // event is added in both places.
    std::visit(
        Overloaded{
            [&](const E::ProjectReading&) {
                m.putStatus(m.text().localized("Чтение проекта…"));
                m.putProgress(0.05);
                // The zero point of the total time that makeDrafts() logs at the end.
                request.startedAt = m.clock().now();
                m.log("ШАГ 1/7 · Чтение и проверка FCPXML");
            },
            [&](const E::SlicesFound& found) {
                m.log("Найдено аудиофрагментов: " + std::to_string(found.count));
                m.putStatus(m.text().localized("Проверка доступности медиа…"));
            },
            [&](const E::Line& line) { m.log(line.text); },
            [&](const E::ClipsChecked& checked) {
                m.log("Доступно для обработки: " + std::to_string(checked.usable) + "; пропущено: " + std::to_string(checked.skipped));
                m.putEstimatedTime(m.text().format("Распознавание: около %@", formatDuration(checked.estimate, m.text())));
                m.log("Длительность речи для обработки: " + formatDuration(checked.speech) +
                      "; оценка распознавания: " + formatDuration(checked.estimate));
                m.putProgress(0.1);
            },
            [&](const E::EngineStatus& engine) {
                const auto text = L10n::engineStatus(m.text(), engine.status);
                m.putStatus(text);
                // The window's own text follows only while it is shown; the status line is updated
                // either way.
                if (m.showModelPreparationPopup()) {
                    m.putModelPreparationStatus(text);
                }
                // The log gets its text from russian_, whatever language the status line above is
                // in.
                m.log("Модель: " + L10n::engineStatus(russian_, engine.status));
            },
            [&](const E::PreparationFailed&) { m.putShowModelPreparationPopup(false); },
            [&](const E::EnginePrepared& prepared) {
                m.markTranscriptionEnginePrepared(prepared.key, prepared.metrics);
                m.completeModelPreparationPopup();
                // Takes back the place that prepareModel() gave to the loading time while the
                // engine was being prepared.
                m.putEstimatedTime(m.text().format("Распознавание: около %@", formatDuration(prepared.estimate, m.text())));
                m.log("Модель " + m.whisperModel() + " готова для пайплайна за " +
                      formatDuration(secondsBetween(request.modelStepStartedAt, m.clock().now())));
            },
            [&](const E::ClipStarted& clip) {
                m.putStatus(m.text().format("Клип %d/%d: извлечение звука…", clip.ordinal, clip.total));
                m.putProgress(clip.progress);
                m.log("ШАГ 3/7 · Клип " + std::to_string(clip.ordinal) + "/" + std::to_string(clip.total) + ": извлечение звука из " +
                      clip.file);
                request.clipStepStartedAt = m.clock().now();
            },
            [&](const E::AudioExported& exported) {
                // Both ends of the interval are taken as events are applied, so the time includes
                // any delay in reaching the main thread.
                m.log("Аудио извлечено за " + formatDuration(secondsBetween(request.clipStepStartedAt, m.clock().now())) + "; результат " +
                      formatDuration(exported.result.duration) + ", " + formatByteCount(exported.result.fileSize));
                m.putStatus(m.text().format("Клип %d/%d: распознавание речи…", exported.ordinal, exported.total));
                m.log("ШАГ 4/7 · Клип " + std::to_string(exported.ordinal) + "/" + std::to_string(exported.total) + ": распознавание");
                request.clipStepStartedAt = m.clock().now();
            },
            [&](const E::ClipRecognized& clip) {
                const double elapsed = secondsBetween(request.clipStepStartedAt, m.clock().now());
                // Silence is no failure: the clip is not counted as skipped, and the run fails
                // only if no clip gives a word.
                if (clip.words > 0) {
                    // The factor is time spent over audio length: 3 s for 12 s of audio log as
                    // 0.25×. The floor of 0.01 keeps an empty export from dividing by zero.
                    m.log("Клип " + std::to_string(clip.ordinal) + ": " +
                          Localizer::russianPlural(static_cast<std::int64_t>(clip.words), {"%d слово", "%d слова", "%d слов"}) + " за " +
                          formatDuration(elapsed) + ", RTF " + platform::formatC("%.2f", elapsed / std::max(0.01, clip.exported)) + "×");
                } else {
                    m.log("Клип " + std::to_string(clip.ordinal) + ": речь не найдена, продолжаем со следующим клипом");
                }
            },
        },
        event.step);
}

void GenerationPipeline::finish(const Request& request, const std::exception_ptr& error)
{
    ProjectViewModel& m = model_;
    if (!isCurrent(request)) {
        // Put away by a load or a reset: the project open now hears nothing
        // of it, but the work it held the model for has ended.
        m.putShowModelPreparationPopup(false);
        // The model's handle is left alone here, as it no longer belongs to this run.
        m.putIsWorking(false);
        return;
    }
    const auto backToSettings = [&m] {
        if (m.editorStage() != EditorStage::settings) {
            m.putEditorStage(EditorStage::settings);
        }
        ProjectViewModel::call(m.onWorkspaceCollapse());
    };
    // A null pointer means that the run succeeded; makeDrafts() has then already set the status
    // and the review stage.
    if (error) {
        try {
            // Thrown again to be sorted by type. Cancellation is caught first, so that it leaves a
            // status but no error message.
            std::rethrow_exception(error);
        } catch (const platform::CancellationError&) {
            m.putStatus(m.text().localized("Генерация отменена"));
            m.log("Генерация отменена пользователем");
            backToSettings();
        } catch (const std::exception& failure) {
            // The user gets the localized text, the log the raw one.
            m.putErrorMessage(L10n::error(m.text(), failure));
            m.putStatus(m.text().localized("Не получилось создать субтитры"));
            m.log(std::string("ОШИБКА: ") + failure.what());
            backToSettings();
        }
    }
    // For all outcomes, as the window may still be open after a failure that came before the
    // engine's preparation.
    m.putShowModelPreparationPopup(false);
    m.putIsWorking(false);
    m.generationTask_.reset();
}

void GenerationPipeline::runTranscriptionPipeline(Run& run)
{
    // Cheap checks come first: a project without usable audio fails before an engine is prepared
    // or a folder made.
    checkProject(run);
    prepareModel(run);
    run.folder = temporaryFolder_() / (std::string(workingFolderPrefix) + platform::UUID::random().uuidString());
    // The guard exists before the folder does, so a creation that fails halfway is cleaned up too.
    // It goes out of scope after makeDrafts(), and also when a step throws.
    const WorkingFolder removal(run.folder);
    fs::create_directories(run.folder);
    processClips(run);
    makeDrafts(run);
}

void GenerationPipeline::checkProject(Run& run)
{
    post(run, {Event::ProjectReading{}});
    const auto slices = FCPXMLDocument(run.request->input).directlyResolvableMediaSlices();
    // Told apart from the check after the loop: here the project has no audio clips, there it has
    // some but none could be planned.
    if (slices.empty()) {
        throw PipelineError::noAudioClips();
    }
    post(run, {Event::SlicesFound{slices.size()}});
    for (const auto& slice : slices) {
        try {
            // A clip that cannot be planned is skipped and logged, and the others go on. The plan
            // is kept beside its slice because the export uses the same one later.
            const auto plan = AudioRangeExporter::plan(slice);
            run.clips.emplace_back(slice, plan);
            post(run, {Event::Line{"Медиа " + slice.clipName + ": FCP timecode " + formatDuration(slice.sourceTimecode.seconds()) +
                                   ", offset в файле " + formatDuration(plan.offset) + ", диапазон " + formatDuration(plan.duration) +
                                   ", файл " + formatDuration(plan.mediaDuration)}});
        } catch (const std::exception& error) {
            ++run.skipped;
            const double start = slice.timelineStart.seconds();
            post(run, {Event::Line{"ПРОПУЩЕН клип «" + slice.clipName + "» [" +
                                   platform::formatC("%.3f–%.3f с", start, start + slice.duration.seconds()) + "]: " + error.what()}});
        }
    }
    if (run.clips.empty()) {
        throw PipelineError::noUsableAudioClips(static_cast<std::int64_t>(slices.size()));
    }
    double speech = 0;
    for (const auto& clip : run.clips) {
        // Adds up the planned ranges and not the whole media files: ranges of 40 s and 20 s count
        // as 60 s however long their files are.
        speech += clip.second.duration;
    }
    run.estimate = estimateRecognition(speech, run.request->model);
    post(run, {Event::ClipsChecked{run.clips.size(), run.skipped, speech, run.estimate}});
}

void GenerationPipeline::prepareModel(Run& run)
{
    ProjectViewModel& m = model_;
    // Preparation is cut into short questions, with the slow parts, discovery and loading, between
    // them, so that the main thread stays free.
    const bool discover = ask(run, [&m](Request& request) {
        m.log("ШАГ 2/7 · Подготовка модели");
        request.modelStepStartedAt = m.clock().now();
        return m.discoveredModels_.empty();
    });
    if (discover) {
        // Shared with the completion callback, which can outlive this wait: the worker leaves
        // early if the model goes away.
        auto discovered = std::make_shared<Latch>();
        // This question only starts the discovery. Waiting for the latch inside it would block the
        // main thread on which the latch is opened.
        ask(run, [&m, discovered](Request&) { m.refreshModelAvailability([discovered] { discovered->open(); }); });
        discovered->wait(run.owner);
    }
    auto [engine, key] = ask(run, [&m, estimate = run.estimate](Request&) {
        const auto found = m.discoveredModels_.find(m.whisperModel());
        // Discovery has had its chance by now, so a model still not found ends the run.
        if (found == m.discoveredModels_.end()) {
            throw PipelineError::builtInModelMissing();
        }
        m.putStatus(m.text().localized("Подготовка встроенной модели распознавания…"));
        m.log("Локальная модель Small найдена — интернет и скачивание не требуются");
        auto handle = m.transcriptionEngine(found->second.folder);
        // A loaded engine needs no window and no loading estimate. The worker still calls
        // prepare() on it below, by the same path as for a new one.
        if (m.preparedTranscriptionEngineKey_ == handle.second) {
            m.putStatus(m.text().format("Модель «%@» уже загружена", m.whisperModel()));
            m.putEstimatedTime(m.text().format("Распознавание: около %@", formatDuration(estimate, m.text())));
            m.log("Модель уже находится в памяти — повторная загрузка не требуется");
            return handle;
        }
        // Only a positive stored duration is offered as the usual time; otherwise the text says
        // that the time is still being estimated.
        const double previous = m.settings_.store().real(SpeechModelLifecycle::loadDurationKey(m.whisperModel()));
        m.putEstimatedTime(previous > 0 ? m.text().format("Загрузка модели: обычно %@", formatDuration(previous, m.text()))
                                        : m.text().localized("Загрузка модели: оцениваем время…"));
        // A window the user has closed stays closed for this wait.
        if (!m.modelPreparationPopupDismissed()) {
            // The start time is set only if neither the window nor a background preparation has
            // begun the wait, so the elapsed time does not jump back to zero.
            if (!m.showModelPreparationPopup() && !m.backgroundModelPreparationTask_) {
                m.putModelPreparationStartedAt(m.clock().now());
            }
            m.putModelPreparationStatus(m.text().localized("Подготавливаем встроенную модель распознавания…"));
            m.putShowModelPreparationPopup(true);
            m.log("Core ML ещё не готов в памяти: показываем окно ожидания");
        }
        return handle;
    });
    run.engine = std::move(engine);

    speech::ModelPreparationMetrics metrics;
    try {
        // The callback refers to the run on the worker's stack, so it must not be called once the
        // run has ended.
        metrics =
            run.engine->prepare([this, &run](const speech::ModelPreparationStatus& status) { post(run, {Event::EngineStatus{status}}); },
                                run.either.get_token());
    } catch (...) {
        // Catches everything, cancellation included, to take the window down, then passes the
        // error on for finish() to report.
        post(run, {Event::PreparationFailed{}});
        throw;
    }
    post(run, {Event::EnginePrepared{key, metrics, run.estimate}});
}

void GenerationPipeline::processClips(Run& run)
{
    const std::size_t count = run.clips.size();
    for (std::size_t index = 0; index < count; ++index) {
        // Stops between clips; inside a clip the combined token given to the export and the engine
        // does it.
        platform::CancellationError::throwIfRequested(run.cancel);
        const auto& [slice, plan] = run.clips[index];
        const auto ordinal = static_cast<int>(index + 1);
        const auto total = static_cast<int>(count);
        // The clips share the stretch from 0.15 up to 0.85: with four of them the bar stands at
        // 0.15, 0.325, 0.5 and 0.675. The 0.9 that follows belongs to the phrase splitting.
        post(run, {Event::ClipStarted{ordinal, total, 0.15 + 0.7 * static_cast<double>(index) / static_cast<double>(count),
                                      slice.asset.url.filename().string()}});
        // Named by index, since several clips can come from one media file.
        const fs::path audio = run.folder / ("slice-" + std::to_string(index) + ".m4a");
        try {
            const auto result = AudioRangeExporter::exportRange(slice, audio, plan, run.either.get_token());
            post(run, {Event::AudioExported{ordinal, total, result}});
            const auto& language = run.request->language;
            // The automatic code is not a language, so the engine is then given none.
            const auto words = run.engine->transcribe(
                audio, language == speech::WhisperLanguageCatalog::automaticCode ? std::nullopt : std::optional(language),
                run.either.get_token());
            const double start = slice.timelineStart.seconds();
            // Keeps the range valid for withinClip(): a negative duration, or one that is not a
            // number, gives a range of zero length at the start, because std::max returns its
            // first argument when the comparison fails.
            const double end = std::max(start, start + slice.duration.seconds());
            double previousEnd = start;
            for (const auto& word : words) {
                // The engine counts from the start of the exported audio, the drafts from the
                // start of the timeline: 1.2 s into a clip that begins at 10 s becomes 11.2 s.
                run.words.push_back(withinClip(word.shifted(start), start, end, previousEnd));
                // Never moves back, even when a word ends before the one ahead of it; a following
                // word without a usable start is placed here.
                previousEnd = std::max(previousEnd, run.words.back().end);
            }
            post(run, {Event::ClipRecognized{ordinal, words.size(), result.duration}});
        } catch (const platform::CancellationError&) {
            // Without this handler a cancellation could be taken for a failed clip, and the loop
            // would go on to the next one.
            throw;
        } catch (const std::exception& error) {
            // One failed clip costs only itself; the count appears in the final status.
            ++run.skipped;
            post(run, {Event::Line{"ПРОПУЩЕН клип «" + slice.clipName + "» на этапе обработки: " + error.what()}});
        }
    }
}

void GenerationPipeline::makeDrafts(Run& run)
{
    ProjectViewModel& m = model_;
    // On the main thread in one stretch, so that a cancellation (a new
    // project's load among them) either comes first and nothing is written,
    // or after the drafts are in.
    ask(run, [&m, cancel = run.cancel, words = std::move(run.words), skipped = run.skipped](Request& request) mutable {
        platform::CancellationError::throwIfRequested(cancel);
        // Reached when all clips were silent or failed in processing.
        if (words.empty()) {
            throw PipelineError::nothingRecognized();
        }
        m.putStatus(m.text().localized("Разбивка на фразы…"));
        m.putProgress(0.9);
        m.log("ШАГ 5/7 · Пунктуация и разбивка на фразы");
        // Clips can overlap on the timeline, so their words have to be interleaved by time. The
        // sort is stable, so words that share a start, such as those placed at the previous word's
        // end, keep their spoken order. The comparison relies on withinClip() having removed every
        // NaN.
        std::stable_sort(words.begin(), words.end(), [](const SpokenWord& a, const SpokenWord& b) { return a.start < b.start; });
        // Counted before the words are moved into the model.
        const std::size_t wordCount = words.size();
        m.putRecognizedWords(std::move(words));
        // Works on the words just stored in the model, so it has to come after
        // putRecognizedWords().
        const auto phrases = m.splitRecognizedWords();
        m.log("Получено фраз: " + std::to_string(phrases.size()) + "; слов: " + std::to_string(wordCount));
        m.putTranscriptionWordCount(static_cast<int>(wordCount));
        std::vector<SubtitleDraft> drafts = m.makeDrafts(phrases);
        const auto draftCount = static_cast<int>(drafts.size());
        // Taken while the drafts are still here, since the next line moves them away. With no
        // drafts nothing is selected.
        const ProjectViewModel::DraftID first = drafts.empty() ? std::nullopt : std::optional(drafts.front().id);
        // The drafts go in before the selection and the review stage, so that both refer to drafts
        // the model already has.
        m.putSubtitleDrafts(std::move(drafts));
        m.putSelectedDraftID(first);
        m.putEditorStage(EditorStage::review);
        int critical = 0;
        for (const auto& draft : m.subtitleDrafts()) {
            // Counts words, not drafts: a draft with two critical words adds two.
            critical +=
                static_cast<int>(std::count_if(draft.reviewTokens.begin(), draft.reviewTokens.end(), [](const WordReviewToken& token) {
                    return token.severity == WordReviewSeverity::critical;
                }));
        }
        m.log("Confidence-анализ: сомнительных слов " + std::to_string(m.uncertainWordCount()) + ", из них критичных " +
              std::to_string(critical));
        m.putProgress(1.0);
        // Skipped clips do not fail the run, so the status names them. The plural form follows the
        // number of drafts, and the clip count fills the second placeholder.
        m.putStatus(skipped == 0
                        ? m.text().plural(draftCount, {"Проверьте %d субтитр", "Проверьте %d субтитра", "Проверьте %d субтитров"})
                        : m.text().plural(draftCount,
                                          {"Проверьте %d субтитр · пропущено клипов: %d", "Проверьте %d субтитра · пропущено клипов: %d",
                                           "Проверьте %d субтитров · пропущено клипов: %d"},
                                          skipped));
        m.log("Транскрибация готова: " + Localizer::russianPlural(draftCount, {"%d фраза", "%d фразы", "%d фраз"}) + " за " +
              formatDuration(secondsBetween(request.startedAt, m.clock().now())) + ". Ожидается проверка пользователем.");
    });
}

} // namespace velmora::app
