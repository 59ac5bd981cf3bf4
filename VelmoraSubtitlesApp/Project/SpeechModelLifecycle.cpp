/*
 * Finds the speech model on disk, keeps one engine handle for it in the model object, and loads
 * that engine into memory in the background at launch. Discovery and loading run on workers, and
 * their outcomes update the shared state in model_: the found models, the cached handle with its
 * key, the prepared key, the running task and its watchdog. A key of model name and folder ties
 * these together, so a late result for a replaced engine can be told apart. Discovery has to fill
 * the found models before a launch load can start.
 */
#include "VelmoraSubtitlesApp/Project/SpeechModelLifecycle.hpp"

#include "Platform/Foundation/CancellationError.hpp"
#include "VelmoraSubtitlesApp/AppVersion.hpp"
#include "VelmoraSubtitlesApp/FormatByteCount.hpp"
#include "VelmoraSubtitlesApp/FormatDuration.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include <QPointer>

#include <map>
#include <set>
#include <variant>

namespace velmora::app {
namespace {

// Compared verbatim with a candidate's sourceApplication in applyDiscovery, so it must stay equal
// to the text discovery reports and must not be translated.
constexpr std::string_view builtInSource = "встроена в приложение";

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

} // namespace

// The parameter is already moved from when russian_ is built, so russian_ takes the member
// settings_. Members initialize in declaration order: settings_ has to be declared before
// russian_.
SpeechModelLifecycle::SpeechModelLifecycle(ProjectViewModel& model, std::shared_ptr<SettingsStore> settings,
                                           speech::SpeechRecognizerFactory recognizers, Discover discover)
    : model_(model),
      settings_(std::move(settings)),
      recognizers_(std::move(recognizers)),
      discover_(std::move(discover)),
      russian_(std::make_shared<const StringTable>(), settings_)
{
}

// Identifies an engine by model and folder, e.g. "m" with "/a/./b/" gives "m|/a/b", and without a
// folder "m|download". The path is only compared as text: symbolic links are not resolved, so two
// routes to one folder give two keys.
std::string SpeechModelLifecycle::engineKey(const std::string& model, const std::optional<std::filesystem::path>& folder)
{
    if (!folder) {
        return model + "|download";
    }
    auto normal = folder->lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    if (!normal.has_filename() && normal.has_relative_path()) {
        // "/a/b/" has an empty file name, and its parent is "/a/b". A bare root has no relative
        // part and stays as it is.
        normal = normal.parent_path();
    }
    return model + "|" + normal.string();
}

// Keyed by the model name alone, so copies of one model in different folders share a single stored
// load time.
std::string SpeechModelLifecycle::loadDurationKey(const std::string& model) { return "modelLoadDuration." + model + ".v1"; }

// The worker gets its own copy of discover_ and touches nothing of the model's. done runs after
// applyDiscovery, so it already sees the new set of found models, also when discovery threw and
// the set became empty.
void SpeechModelLifecycle::refreshModelAvailability(Done done)
{
    model_.putModelAvailability(model_.text().localized("Поиск совместимых моделей…"));
    model_.tasks().start([discover = discover_](std::stop_token) { return discover(); },
                         [this, done = std::move(done)](TaskOutcome<std::vector<speech::DiscoveredWhisperModel>>& outcome) {
                             // Discovery skips what it cannot read; a throwing one finds nothing.
                             applyDiscovery(outcome.succeeded() ? outcome.value() : std::vector<speech::DiscoveredWhisperModel>{});
                             if (done) {
                                 done();
                             }
                         });
}

void SpeechModelLifecycle::applyDiscovery(const std::vector<speech::DiscoveredWhisperModel>& found)
{
    std::vector<speech::DiscoveredWhisperModel> kept;
    std::map<std::string, speech::DiscoveredWhisperModel> byName;
    std::set<std::string> names;
    for (const auto& candidate : found) {
        // Other models are skipped entirely, so the map and the name set end up with one entry at
        // most, while kept holds every copy of the selected model for the log.
        if (candidate.name != model_.whisperModel()) {
            continue;
        }
        kept.push_back(candidate);
        names.insert(candidate.name);
        auto present = byName.find(candidate.name);
        // The folder shipped with the application wins; else the last one.
        if (present == byName.end()) {
            // With copies from X, the application itself and Y in that order, X is stored first,
            // the built-in one replaces it, and Y no longer can.
            byName.emplace(candidate.name, candidate);
        } else if (present->second.sourceApplication != builtInSource) {
            present->second = candidate;
        }
    }
    model_.discoveredModels_ = std::move(byName);

    std::vector<std::string> applications;
    for (const auto& location : settings_->stringArray(otherApplicationsKey).value_or(std::vector<std::string>{})) {
        std::error_code error;
        const std::filesystem::path path(location);
        // The error_code overload keeps an unreadable location from throwing; it merely counts as
        // not there.
        if (!location.empty() && std::filesystem::exists(path, error)) {
            // A trailing slash leaves no file name, so the parent is used: "/Apps/Foo.app/" and
            // "/Apps/Foo.app" both give "Foo".
            applications.push_back((path.has_filename() ? path : path.parent_path()).stem().string());
        }
    }

    model_.putModelAvailability(names.empty() ? model_.text().localized("Совместимых Vocalith-моделей не найдено")
                                              : model_.text().format("Установлено: %@", joined({names.begin(), names.end()})));
    model_.log(model_.modelAvailability());
    for (const auto& model : kept) {
        model_.log("Модель " + model.name + ": " + model.sourceApplication + ", " + formatByteCount(model.sizeBytes) + ", " +
                   model.folder.string());
    }
    if (!applications.empty()) {
        model_.log("Обнаружены приложения: " + joined(applications) + ". Их закрытые модели не используются без проверки формата.");
    }
}

// Returns the cached handle when the key matches, else replaces it. A new handle is only
// constructed here; nothing is loaded until prepare is called on it.
SpeechModelLifecycle::Engine SpeechModelLifecycle::transcriptionEngine(const std::optional<std::filesystem::path>& modelFolder)
{
    auto key = engineKey(model_.whisperModel(), modelFolder);
    if (model_.cachedTranscriptionEngineKey_ == key && model_.cachedTranscriptionEngine_) {
        return {model_.cachedTranscriptionEngine_, key};
    }
    // A running preparation belongs to the handle about to be replaced, so it is cancelled and its
    // task cleared before the new handle takes its place.
    if (model_.backgroundModelPreparationTask_) {
        model_.backgroundModelPreparationTask_->cancel();
        model_.backgroundModelPreparationTask_.reset();
        backgroundPreparationCancelled();
    }
    // The old handle waits for its preparation to wind down when it goes (up
    // to one model load): let that happen on a worker, not here.
    if (auto old = std::move(model_.cachedTranscriptionEngine_)) {
        model_.tasks().start([old = std::move(old)](std::stop_token) mutable { old.reset(); }, [](TaskOutcome<std::monostate>&) {});
    }
    model_.cachedTranscriptionEngine_ = std::make_shared<speech::TranscriptionEngine>(model_.whisperModel(), modelFolder, recognizers_);
    model_.cachedTranscriptionEngineKey_ = key;
    // The new handle has loaded nothing yet. A key left over here could make continueLaunch skip
    // the load.
    model_.preparedTranscriptionEngineKey_.reset();
    return {model_.cachedTranscriptionEngine_, key};
}

// done is called once on each path, when the launch step has been decided. It does not mean that
// the model is loaded: continueLaunch only starts that work.
void SpeechModelLifecycle::prepareSpeechModelAtLaunch(Done done)
{
    const auto finish = [done = std::move(done)] {
        if (done) {
            done();
        }
    };
    if (model_.isWorking()) {
        finish();
        return;
    }
    if (model_.discoveredModels_.empty()) {
        refreshModelAvailability([this, finish] {
            // The state may have moved on while the discovery ran.
            if (!model_.isWorking()) {
                continueLaunch();
            }
            finish();
        });
        return;
    }
    continueLaunch();
    finish();
}

// Starts a load only for a model found on disk; without one it returns and no engine is created.
void SpeechModelLifecycle::continueLaunch()
{
    const auto found = model_.discoveredModels_.find(model_.whisperModel());
    if (found == model_.discoveredModels_.end()) {
        return;
    }
    const std::filesystem::path folder = found->second.folder;
    auto [engine, key] = transcriptionEngine(folder);
    // A reused handle may be loaded already or be loading right now. A fresh one passes, since
    // transcriptionEngine has just cleared both the prepared key and the task.
    if (model_.preparedTranscriptionEngineKey_ == key || model_.backgroundModelPreparationTask_) {
        return;
    }
    model_.putModelPreparationStartedAt(model_.clock().now());
    model_.putModelAvailability(model_.text().format("Загружаем %@ в память…", model_.whisperModel()));
    model_.log("Ранняя фоновая загрузка модели " + model_.whisperModel() + " началась при запуске приложения");
    startModelPreparationWatchdog(folder);

    // Numbers this run so that backgroundPreparationEnded can drop the outcome of an earlier one.
    const std::uint64_t run = ++preparationRun_;
    // Fetched here so that the worker can post its statuses without reading model_ from its own
    // thread.
    MainThreadQueue* mainThread = &model_.mainThread();
    model_.backgroundModelPreparationTask_ = model_.tasks().start(
        [this, engine, mainThread](std::stop_token stop) mutable {
            // Dropped before the work counts as finished, so that a replaced
            // handle's wind-down never falls to the main thread's join.
            const auto preparing = std::move(engine);
            return preparing->prepare(
                [this, mainThread, stop](const speech::ModelPreparationStatus& status) {
                    mainThread->run([this, status, stop] {
                        // Checked on the main thread when the posted call runs, because a
                        // cancellation may come between posting and running; a stale status would
                        // otherwise overwrite newer text.
                        if (!stop.stop_requested()) {
                            showStatus(status);
                        }
                    });
                },
                stop);
        },
        [this, run, key = key](TaskOutcome<speech::ModelPreparationMetrics>& outcome) { backgroundPreparationEnded(run, key, outcome); });
}

void SpeechModelLifecycle::showStatus(const speech::ModelPreparationStatus& status)
{
    // During a generation the pipeline owns the texts.
    if (!model_.isWorking()) {
        model_.putModelAvailability(L10n::engineStatus(model_.text(), status));
    }
    // Logged during a generation too, with the words taken from russian_ rather than from the
    // interface's texts.
    model_.log("Фоновая модель: " + L10n::engineStatus(russian_, status));
}

void SpeechModelLifecycle::backgroundPreparationEnded(std::uint64_t run, const std::string& key,
                                                      TaskOutcome<speech::ModelPreparationMetrics>& outcome)
{
    // An earlier run's outcome speaks for a handle that is gone.
    if (run != preparationRun_) {
        return;
    }
    if (outcome.succeeded()) {
        markTranscriptionEnginePrepared(key, outcome.value());
        return;
    }
    // The outcome carries its failure as an exception pointer; rethrowing it separates a
    // cancellation, which is only logged, from a real error, which is also shown.
    try {
        std::rethrow_exception(outcome.error());
    } catch (const platform::CancellationError&) {
        model_.backgroundModelPreparationTask_.reset();
        backgroundPreparationCancelled();
    } catch (const std::exception& error) {
        stopWatchdog();
        model_.putModelPreparationPopupDismissed(false);
        // The handle stays cached and the prepared key unset, so a later continueLaunch tries
        // again with the same handle.
        model_.backgroundModelPreparationTask_.reset();
        model_.putModelAvailability(model_.text().format("Не удалось загрузить %@", model_.whisperModel()));
        model_.log(std::string("ОШИБКА фоновой загрузки модели: ") + error.what());
    }
}

// Expects the caller to have cleared the preparation task already, as both callers do.
void SpeechModelLifecycle::backgroundPreparationCancelled()
{
    stopWatchdog();
    model_.putModelPreparationPopupDismissed(false);
    model_.log("Фоновая загрузка модели отменена");
}

void SpeechModelLifecycle::stopWatchdog()
{
    if (model_.modelPreparationWatchdogTask_) {
        model_.modelPreparationWatchdogTask_->cancel();
        model_.modelPreparationWatchdogTask_.reset();
    }
}

void SpeechModelLifecycle::startModelPreparationWatchdog(const std::filesystem::path& modelFolder)
{
    stopWatchdog();
    const double previous = settings_->real(loadDurationKey(model_.whisperModel()));
    // A stored duration of zero or less is logged as no earlier measurement.
    model_.log("АУДИТ модели: приложение " + AppVersion::current() + " (—); источник " + modelFolder.string() + "; " +
               (previous > 0 ? "предыдущая загрузка " + formatDuration(previous) : std::string("предыдущего замера нет")));
    watchdogCheck(true);
}

// Arms the next line: the first after 90 s, the second 90 s later.
void SpeechModelLifecycle::watchdogCheck(bool first)
{
    // The watchdog only writes log lines and never stops the preparation. The QPointer is tested
    // before anything else, so a timer firing after the model is gone touches neither it nor this
    // object.
    model_.modelPreparationWatchdogTask_ =
        model_.clock().singleShot(watchdogStep, [this, first, model = QPointer<ProjectViewModel>(&model_)] {
            if (!model || !model_.backgroundModelPreparationTask_) {
                return;
            }
            if (first) {
                model_.log("АУДИТ модели: подготовка идёт 90 с; ожидаем её завершения");
                watchdogCheck(false);
            } else {
                model_.modelPreparationWatchdogTask_.reset();
                model_.log("АУДИТ модели: подготовка превысила 180 с; возможна повторная или зависшая подготовка модели на процессоре");
            }
        });
}

void SpeechModelLifecycle::markTranscriptionEnginePrepared(const std::string& key, const speech::ModelPreparationMetrics& metrics)
{
    // A result for "m|/a" that arrives once the cache holds "m|/b" must not mark the new handle as
    // loaded.
    if (model_.cachedTranscriptionEngineKey_ != key) {
        return;
    }
    model_.backgroundModelPreparationTask_.reset();
    stopWatchdog();
    completeModelPreparationPopup();
    // A repeated report for a loaded engine still ends the task, watchdog and popup above, but
    // logs and stores nothing more.
    if (model_.preparedTranscriptionEngineKey_ == key) {
        return;
    }
    model_.preparedTranscriptionEngineKey_ = key;
    // A reused engine did no loading, so its time is not stored; it would replace the real
    // measurement that startModelPreparationWatchdog reports next time.
    if (metrics.reused) {
        model_.log("Используется уже загруженная модель");
    } else {
        settings_->setReal(loadDurationKey(model_.whisperModel()), metrics.total);
        model_.log("Модель загружена за " + formatDuration(metrics.total) + ": decoder " + formatDuration(metrics.decoderLoading) +
                   ", encoder " + formatDuration(metrics.encoderLoading) + ", tokenizer " + formatDuration(metrics.tokenizerLoading));
    }
    model_.putModelAvailability(model_.text().format("Установлено: %@ · загружена в память", model_.whisperModel()));
    model_.putModelPreparationPopupDismissed(false);
}

void SpeechModelLifecycle::completeModelPreparationPopup()
{
    if (!model_.showModelPreparationPopup()) {
        return;
    }
    model_.putModelPreparationStatus(model_.text().localized("Модель готова — продолжаем создание субтитров"));
    // Captures only the guarded model pointer and looks again when the delay ends, as the model
    // may be gone or the popup closed by then.
    model_.clock().singleShot(popupCloseDelay, [model = QPointer<ProjectViewModel>(&model_)] {
        if (model && model->showModelPreparationPopup()) {
            model->putShowModelPreparationPopup(false);
        }
    });
}

} // namespace velmora::app
