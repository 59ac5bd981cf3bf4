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
    word.start = std::clamp(word.start, start, end);
    word.end = std::isnan(word.end) ? word.start : std::clamp(word.end, start, end);
    return word;
}

// Set once on the main thread, waited for on the worker.
class Latch {
public:
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex_);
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
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path path_;
};

} // namespace

struct GenerationPipeline::Run {
    Run(fs::path input, std::string language, std::stop_token cancel, std::stop_token owner)
        : input(std::move(input)),
          language(std::move(language)),
          cancel(std::move(cancel)),
          owner(std::move(owner))
    {
    }

    // Taken when the run starts: the worker reads no field of the model.
    const fs::path input;
    // The recognition language's code, or "auto".
    const std::string language;
    // The user's cancellation.
    const std::stop_token cancel;
    // The model going away: every wait for the main thread ends on it.
    const std::stop_token owner;
    // Either of them: what the engine and the export are given.
    std::stop_source either;
    std::stop_callback<std::function<void()>> forwardCancel{cancel, [this] { either.request_stop(); }};
    std::stop_callback<std::function<void()>> forwardOwner{owner, [this] { either.request_stop(); }};

    std::vector<std::pair<TimelineMediaSlice, AudioRangePlan>> clips;
    int skipped = 0;
    // Of the recognition, in seconds.
    double estimate = 0;
    // Released with the run, on the worker: the last handle waits for its preparation.
    std::shared_ptr<speech::TranscriptionEngine> engine;
    fs::path folder;
    std::vector<SpokenWord> words;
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
    const double factor = model == "base" ? 0.2 : model == "large-v3" ? 0.9 : 0.35;
    const double seconds = audioSeconds * factor;
    return std::isnan(seconds) || seconds < 2 ? 2.0 : seconds;
}

void GenerationPipeline::createSubtitles()
{
    ProjectViewModel& m = model_;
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
    if (!m.preparedTranscriptionEngineKey_) {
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

    auto cancel = std::make_shared<TaskHandle::State>();
    m.generationTask_ = TaskHandle(cancel);
    m.tasks().start(
        [this, input = *m.inputURL(), language = m.language(), cancel](std::stop_token owner) {
            Run run(input, language, cancel->stop.get_token(), std::move(owner));
            runTranscriptionPipeline(run);
        },
        [this](TaskOutcome<std::monostate>& outcome) { finish(outcome.error()); });
}

void GenerationPipeline::cancelGeneration()
{
    ProjectViewModel& m = model_;
    if (m.showModelPreparationPopup()) {
        m.putModelPreparationStatus(m.text().localized("Отменяем подготовку…"));
    }
    if (m.generationTask_) {
        m.generationTask_->cancel();
    }
}

void GenerationPipeline::finish(const std::exception_ptr& error)
{
    ProjectViewModel& m = model_;
    const auto backToSettings = [&m] {
        if (m.editorStage() != EditorStage::settings) {
            m.putEditorStage(EditorStage::settings);
        }
        ProjectViewModel::call(m.onWorkspaceCollapse());
    };
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const platform::CancellationError&) {
            m.putStatus(m.text().localized("Генерация отменена"));
            m.log("Генерация отменена пользователем");
            backToSettings();
        } catch (const std::exception& failure) {
            m.putErrorMessage(L10n::error(m.text(), failure));
            m.putStatus(m.text().localized("Не получилось создать субтитры"));
            m.log(std::string("ОШИБКА: ") + failure.what());
            backToSettings();
        }
    }
    m.putShowModelPreparationPopup(false);
    m.putIsWorking(false);
    m.generationTask_.reset();
}

void GenerationPipeline::runTranscriptionPipeline(Run& run)
{
    checkProject(run);
    prepareModel(run);
    run.folder = temporaryFolder_() / (std::string(workingFolderPrefix) + platform::UUID::random().uuidString());
    const WorkingFolder removal(run.folder);
    fs::create_directories(run.folder);
    processClips(run);
    makeDrafts(run);
}

void GenerationPipeline::checkProject(Run& run)
{
    ProjectViewModel& m = model_;
    m.mainThread().run([this, &m] {
        m.putStatus(m.text().localized("Чтение проекта…"));
        m.putProgress(0.05);
        runStartedAt_ = m.clock().now();
        m.log("ШАГ 1/7 · Чтение и проверка FCPXML");
    });
    const auto slices = FCPXMLDocument(run.input).directlyResolvableMediaSlices();
    if (slices.empty()) {
        throw PipelineError::noAudioClips();
    }
    m.mainThread().run([&m, count = slices.size()] {
        m.log("Найдено аудиофрагментов: " + std::to_string(count));
        m.putStatus(m.text().localized("Проверка доступности медиа…"));
    });
    for (const auto& slice : slices) {
        try {
            const auto plan = AudioRangeExporter::plan(slice);
            run.clips.emplace_back(slice, plan);
            m.mainThread().run([&m, line = "Медиа " + slice.clipName + ": FCP timecode " + formatDuration(slice.sourceTimecode.seconds()) +
                                           ", offset в файле " + formatDuration(plan.offset) + ", диапазон " +
                                           formatDuration(plan.duration) + ", файл " +
                                           formatDuration(plan.mediaDuration)] { m.log(line); });
        } catch (const std::exception& error) {
            ++run.skipped;
            const double start = slice.timelineStart.seconds();
            m.mainThread().run([&m, line = "ПРОПУЩЕН клип «" + slice.clipName + "» [" +
                                           platform::formatC("%.3f–%.3f с", start, start + slice.duration.seconds()) +
                                           "]: " + error.what()] { m.log(line); });
        }
    }
    if (run.clips.empty()) {
        throw PipelineError::noUsableAudioClips(static_cast<std::int64_t>(slices.size()));
    }
    double speech = 0;
    for (const auto& clip : run.clips) {
        speech += clip.second.duration;
    }
    run.estimate = estimateRecognition(speech, m.whisperModel());
    m.mainThread().run([&m, usable = run.clips.size(), skipped = run.skipped, speech, estimate = run.estimate] {
        m.log("Доступно для обработки: " + std::to_string(usable) + "; пропущено: " + std::to_string(skipped));
        m.putEstimatedTime(m.text().format("Распознавание: около %@", formatDuration(estimate, m.text())));
        m.log("Длительность речи для обработки: " + formatDuration(speech) + "; оценка распознавания: " + formatDuration(estimate));
        m.putProgress(0.1);
    });
}

void GenerationPipeline::prepareModel(Run& run)
{
    ProjectViewModel& m = model_;
    const bool discover = m.mainThread().call(
        [this, &m] {
            m.log("ШАГ 2/7 · Подготовка модели");
            modelStepStartedAt_ = m.clock().now();
            return m.discoveredModels_.empty();
        },
        run.owner);
    if (discover) {
        auto discovered = std::make_shared<Latch>();
        m.mainThread().call([&m, discovered] { m.refreshModelAvailability([discovered] { discovered->open(); }); }, run.owner);
        discovered->wait(run.owner);
    }
    auto [engine, key] = m.mainThread().call(
        [this, &m, estimate = run.estimate] {
            const auto found = m.discoveredModels_.find(m.whisperModel());
            if (found == m.discoveredModels_.end()) {
                throw PipelineError::builtInModelMissing();
            }
            m.putStatus(m.text().localized("Подготовка встроенной модели распознавания…"));
            m.log("Локальная модель Small найдена — интернет и скачивание не требуются");
            auto handle = m.transcriptionEngine(found->second.folder);
            if (m.preparedTranscriptionEngineKey_ == handle.second) {
                m.putStatus(m.text().format("Модель «%@» уже загружена", m.whisperModel()));
                m.putEstimatedTime(m.text().format("Распознавание: около %@", formatDuration(estimate, m.text())));
                m.log("Модель уже находится в памяти — повторная загрузка не требуется");
                return handle;
            }
            const double previous = m.settings_.store().real(SpeechModelLifecycle::loadDurationKey(m.whisperModel()));
            m.putEstimatedTime(previous > 0 ? m.text().format("Загрузка модели: обычно %@", formatDuration(previous, m.text()))
                                            : m.text().localized("Загрузка модели: оцениваем время…"));
            if (!m.modelPreparationPopupDismissed()) {
                if (!m.showModelPreparationPopup() && !m.backgroundModelPreparationTask_) {
                    m.putModelPreparationStartedAt(m.clock().now());
                }
                m.putModelPreparationStatus(m.text().localized("Подготавливаем встроенную модель распознавания…"));
                m.putShowModelPreparationPopup(true);
                m.log("Core ML ещё не готов в памяти: показываем окно ожидания");
            }
            return handle;
        },
        run.owner);
    run.engine = std::move(engine);

    speech::ModelPreparationMetrics metrics;
    try {
        metrics = run.engine->prepare(
            [this, &m](const speech::ModelPreparationStatus& status) {
                m.mainThread().run([this, &m, status] {
                    const auto text = L10n::engineStatus(m.text(), status);
                    m.putStatus(text);
                    if (m.showModelPreparationPopup()) {
                        m.putModelPreparationStatus(text);
                    }
                    m.log("Модель: " + L10n::engineStatus(russian_, status));
                });
            },
            run.either.get_token());
    } catch (...) {
        m.mainThread().run([&m] { m.putShowModelPreparationPopup(false); });
        throw;
    }
    m.mainThread().run([this, &m, key = key, metrics, estimate = run.estimate] {
        m.markTranscriptionEnginePrepared(key, metrics);
        m.completeModelPreparationPopup();
        m.putEstimatedTime(m.text().format("Распознавание: около %@", formatDuration(estimate, m.text())));
        m.log("Модель " + m.whisperModel() + " готова для пайплайна за " +
              formatDuration(secondsBetween(modelStepStartedAt_, m.clock().now())));
    });
}

void GenerationPipeline::processClips(Run& run)
{
    ProjectViewModel& m = model_;
    const std::size_t count = run.clips.size();
    for (std::size_t index = 0; index < count; ++index) {
        platform::CancellationError::throwIfRequested(run.cancel);
        const auto& [slice, plan] = run.clips[index];
        const auto ordinal = static_cast<int>(index + 1);
        const auto total = static_cast<int>(count);
        m.mainThread().run([this, &m, ordinal, total, progress = 0.15 + 0.7 * static_cast<double>(index) / static_cast<double>(count),
                            line = "ШАГ 3/7 · Клип " + std::to_string(ordinal) + "/" + std::to_string(total) + ": извлечение звука из " +
                                   slice.asset.url.filename().string()] {
            m.putStatus(m.text().format("Клип %d/%d: извлечение звука…", ordinal, total));
            m.putProgress(progress);
            m.log(line);
            clipStepStartedAt_ = m.clock().now();
        });
        const fs::path audio = run.folder / ("slice-" + std::to_string(index) + ".m4a");
        try {
            const auto result = AudioRangeExporter::exportRange(slice, audio, plan, run.either.get_token());
            m.mainThread().run([this, &m, result, ordinal, total] {
                m.log("Аудио извлечено за " + formatDuration(secondsBetween(clipStepStartedAt_, m.clock().now())) + "; результат " +
                      formatDuration(result.duration) + ", " + formatByteCount(result.fileSize));
                m.putStatus(m.text().format("Клип %d/%d: распознавание речи…", ordinal, total));
                m.log("ШАГ 4/7 · Клип " + std::to_string(ordinal) + "/" + std::to_string(total) + ": распознавание");
                clipStepStartedAt_ = m.clock().now();
            });
            const auto words = run.engine->transcribe(
                audio, run.language == speech::WhisperLanguageCatalog::automaticCode ? std::nullopt : std::optional(run.language),
                run.either.get_token());
            const double start = slice.timelineStart.seconds();
            const double end = std::max(start, start + slice.duration.seconds());
            double previousEnd = start;
            for (const auto& word : words) {
                run.words.push_back(withinClip(word.shifted(start), start, end, previousEnd));
                previousEnd = std::max(previousEnd, run.words.back().end);
            }
            m.mainThread().run([this, &m, ordinal, found = words.size(), exported = result.duration] {
                const double elapsed = secondsBetween(clipStepStartedAt_, m.clock().now());
                if (found > 0) {
                    m.log("Клип " + std::to_string(ordinal) + ": " +
                          Localizer::russianPlural(static_cast<std::int64_t>(found), {"%d слово", "%d слова", "%d слов"}) + " за " +
                          formatDuration(elapsed) + ", RTF " + platform::formatC("%.2f", elapsed / std::max(0.01, exported)) + "×");
                } else {
                    m.log("Клип " + std::to_string(ordinal) + ": речь не найдена, продолжаем со следующим клипом");
                }
            });
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            ++run.skipped;
            m.mainThread().run([&m, line = "ПРОПУЩЕН клип «" + slice.clipName + "» на этапе обработки: " + error.what()] { m.log(line); });
        }
    }
}

void GenerationPipeline::makeDrafts(Run& run)
{
    ProjectViewModel& m = model_;
    // On the main thread in one stretch, so that a cancellation (a new
    // project's load among them) either comes first and nothing is written,
    // or after the drafts are in.
    m.mainThread().call(
        [this, &m, cancel = run.cancel, words = std::move(run.words), skipped = run.skipped]() mutable {
            platform::CancellationError::throwIfRequested(cancel);
            if (words.empty()) {
                throw PipelineError::nothingRecognized();
            }
            m.putStatus(m.text().localized("Разбивка на фразы…"));
            m.putProgress(0.9);
            m.log("ШАГ 5/7 · Пунктуация и разбивка на фразы");
            std::stable_sort(words.begin(), words.end(), [](const SpokenWord& a, const SpokenWord& b) { return a.start < b.start; });
            const std::size_t wordCount = words.size();
            m.putRecognizedWords(std::move(words));
            const auto phrases = m.splitRecognizedWords();
            m.log("Получено фраз: " + std::to_string(phrases.size()) + "; слов: " + std::to_string(wordCount));
            m.putTranscriptionWordCount(static_cast<int>(wordCount));
            std::vector<SubtitleDraft> drafts;
            drafts.reserve(phrases.size());
            for (const auto& phrase : phrases) {
                drafts.push_back(m.makeDraft(phrase));
            }
            const auto draftCount = static_cast<int>(drafts.size());
            const ProjectViewModel::DraftID first = drafts.empty() ? std::nullopt : std::optional(drafts.front().id);
            m.putSubtitleDrafts(std::move(drafts));
            m.putSelectedDraftID(first);
            m.putEditorStage(EditorStage::review);
            int critical = 0;
            for (const auto& draft : m.subtitleDrafts()) {
                critical +=
                    static_cast<int>(std::count_if(draft.reviewTokens.begin(), draft.reviewTokens.end(), [](const WordReviewToken& token) {
                        return token.severity == WordReviewSeverity::critical;
                    }));
            }
            m.log("Confidence-анализ: сомнительных слов " + std::to_string(m.uncertainWordCount()) + ", из них критичных " +
                  std::to_string(critical));
            m.putProgress(1.0);
            m.putStatus(
                skipped == 0
                    ? m.text().plural(draftCount, {"Проверьте %d субтитр", "Проверьте %d субтитра", "Проверьте %d субтитров"})
                    : m.text().plural(draftCount,
                                      {"Проверьте %d субтитр · пропущено клипов: %d", "Проверьте %d субтитра · пропущено клипов: %d",
                                       "Проверьте %d субтитров · пропущено клипов: %d"},
                                      skipped));
            m.log("Транскрибация готова: " + Localizer::russianPlural(draftCount, {"%d фраза", "%d фразы", "%d фраз"}) + " за " +
                  formatDuration(secondsBetween(runStartedAt_, m.clock().now())) + ". Ожидается проверка пользователем.");
        },
        run.owner);
}

} // namespace velmora::app
