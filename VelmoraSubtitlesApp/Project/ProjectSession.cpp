#include "VelmoraSubtitlesApp/Project/ProjectSession.hpp"

#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/RationalTimeError.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <QPointer>

#include <malloc.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

// "name.fcpxmld/" names the bundle as "name.fcpxmld" does.
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& url)
{
    return !url.has_filename() && url.has_relative_path() ? url.parent_path() : url;
}

bool isProjectLocation(const std::filesystem::path& url)
{
    std::string extension = withoutTrailingSeparator(url).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return extension == ".fcpxml" || extension == ".fcpxmld" || extension == ".xml";
}

// The clips titles are placed on. A clip time that cannot be read leaves
// none: drafts then keep the splitter's times, and the title writing reports
// the fault.
std::vector<TimelineSpan> titleClips(const FCPXMLDocument& document)
{
    std::vector<TimelineSpan> clips;
    try {
        for (const StorylineAnchor& anchor : TimelineGeometry::storylineAnchors(document.document())) {
            clips.push_back({anchor.timelineStart, anchor.timelineEnd});
        }
    } catch (const RationalTimeError&) {
        clips.clear();
    }
    return clips;
}

} // namespace

ProjectSession::ProjectSession(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog, ReadDocument readDocument,
                               TemporaryFolder temporaryFolder)
    : model_(model),
      analytics_(analytics),
      fileDialog_(fileDialog),
      readDocument_(std::move(readDocument)),
      temporaryFolder_(std::move(temporaryFolder))
{
}

void ProjectSession::track(AnalyticsEvent event)
{
    if (analytics_ != nullptr) {
        analytics_->track(event, false);
    }
}

void ProjectSession::cancelProjectTasks()
{
    // Each still ends on its own (clearing isWorking), but takes no result.
    for (auto* task : {&model_.generationTask_, &model_.bundleTask_, &model_.exportTask_}) {
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
    }
}

void ProjectSession::dropTasksAndHistory()
{
    cancelProjectTasks();
    model_.putUndoStack({});
    model_.putRedoStack({});
}

struct ProjectSession::ReadProject {
    TimelineSummary summary;
    std::optional<RationalTime> frameDuration;
    std::vector<TimelineSpan> clips;
    std::vector<TimelineMediaSlice> slices;
};

ProjectSession::ReadProject ProjectSession::read(const ReadDocument& readDocument, const std::filesystem::path& url,
                                                 const std::stop_token& stop)
{
    const FCPXMLDocument document = readDocument(url, stop);
    // Checked between the long steps: each of them takes seconds on a document near the size limit.
    platform::CancellationError::throwIfRequested(stop);
    auto summaries = document.summaries();
    if (summaries.empty()) {
        throw FCPXMLError::missingElement("sequence");
    }
    platform::CancellationError::throwIfRequested(stop);
    const auto frameDuration = document.sequenceFrameDuration();
    // The slices too: a clip time that cannot be read refuses the project
    // before anything of it is shown.
    auto slices = document.directlyResolvableMediaSlices();
    platform::CancellationError::throwIfRequested(stop);
    return ReadProject{
        .summary = std::move(summaries.front()),
        .frameDuration = frameDuration,
        .clips = titleClips(document),
        .slices = std::move(slices),
    };
}

void ProjectSession::supersedeLoad()
{
    if (loadTask_) {
        loadTask_->cancel();
        loadTask_.reset();
    }
    if (auto done = std::exchange(loadDone_, {})) {
        done();
    }
}

void ProjectSession::load(const std::filesystem::path& url, std::function<void()> done)
{
    model_.log("Получен объект: " + withoutTrailingSeparator(url).filename().string());
    if (!isProjectLocation(url)) {
        model_.putErrorMessage(model_.text().localized("Поддерживаются файлы .fcpxml и пакеты .fcpxmld."));
        if (done) {
            done();
        }
        return;
    }
    // The user chose to replace the project (asked first when work was at
    // stake): its jobs end now, so that none lands while the new one is read.
    cancelProjectTasks();
    supersedeLoad();
    loadDone_ = std::move(done);
    // Unwaited: quitting during the read of a large document must not wait for it.
    loadTask_ = model_.tasks().startUnwaited(
        [url, readDocument = readDocument_](std::stop_token stop) {
            // However the read ends, what its tree took (some thirty times the
            // document) goes back to the system, not only after a load that
            // reaches the preview: the allocator keeps each worker's freed
            // memory, so refused and taken-over reads stayed resident.
            const struct ReturnFreeMemory {
                ~ReturnFreeMemory() { ::malloc_trim(0); }
            } returnFreeMemory;
            return read(readDocument, url, stop);
        },
        [this, url](TaskOutcome<ReadProject>& outcome) {
            loadTask_.reset();
            model_.putIsLoading(false);
            const auto done = std::exchange(loadDone_, {});
            try {
                apply(url, std::move(outcome.value()));
            } catch (const std::exception& error) {
                model_.putErrorMessage(L10n::error(model_.text(), error));
                model_.log(std::string("ОШИБКА: ") + error.what());
            }
            if (done) {
                done();
            }
        });
    model_.putIsLoading(true);
}

void ProjectSession::apply(const std::filesystem::path& url, ReadProject project)
{
    dropTasksAndHistory();
    rememberDocumentFolder(url);
    model_.putInputURL(url);
    model_.output_.invalidate();
    model_.putSubtitleDrafts({});
    model_.putRecognizedWords({});
    model_.putEditorStage(EditorStage::settings);
    model_.putSummary(project.summary);
    model_.putSequenceFrameDuration(project.frameDuration ? project.frameDuration->seconds() : 1.0 / 30.0);
    model_.titleClips_ = std::move(project.clips);
    model_.titleFrame_ = project.frameDuration;
    model_.putStatus(model_.text().localized("Проект загружен"));
    track(AnalyticsEvent::projectImport);
    model_.putProgress(0);
    model_.putErrorMessage(std::nullopt);
    model_.log("Проект «" + project.summary.sequenceName +
               "»: " + Localizer::russianPlural(project.summary.assetCount, {"%d клип", "%d клипа", "%d клипов"}) + ", " +
               platform::formatC("%.2f", project.summary.duration.seconds()) + " с");
    ProjectViewModel::call(model_.onProjectLoaded());
    // After the window shows the new project, so that what it says stays in view.
    model_.output_.projectClosed();

    // Both after this returns, on the main thread; neither waits for the other.
    model_.mainThread().run([this, slices = std::move(project.slices)]() mutable { model_.preview().prepare(std::move(slices)); });
    model_.mainThread().run([this] { model_.prepareSpeechModelAtLaunch(); });
}

void ProjectSession::rememberDocumentFolder(const std::filesystem::path& document)
{
    const auto normalFolder = [](const std::filesystem::path& path) {
        std::error_code unknown;
        const auto absolute = std::filesystem::absolute(path, unknown);
        return withoutTrailingSeparator((unknown ? path : absolute).lexically_normal());
    };
    const std::filesystem::path folder = normalFolder(withoutTrailingSeparator(document).parent_path());
    try {
        if (temporaryFolder_ && folder == normalFolder(temporaryFolder_())) {
            return; // a copy of dropped data: no folder of the user's
        }
    } catch (const std::exception&) {
        // No private folder: the document cannot lie in it.
    }
    documentFolder_ = folder;
}

void ProjectSession::chooseInput()
{
    const std::string message = model_.text().localized("Выберите .fcpxml или пакет .fcpxmld");
    model_.log("Открыт диалог выбора FCPXML");
    const auto completion = [model = QPointer<ProjectViewModel>(&model_)](std::optional<std::filesystem::path> chosen) {
        if (!model) {
            return;
        }
        if (!chosen) {
            model->log("Выбор FCPXML отменён");
            return;
        }
        // The chooser may have stayed open while the project took on work:
        // its answer is asked about as any document handed over, and is the
        // choice only once the user takes it.
        const auto taken = [model, line = "Выбран FCPXML: " + chosen->string()] {
            if (model) {
                model->log(line);
            }
        };
        if (const auto& open = model->onDocumentChosen()) {
            open(*chosen, taken);
        } else {
            taken();
            model->load(*chosen);
        }
    };
    if (fileDialog_ == nullptr) {
        completion(std::nullopt);
        return;
    }
    fileDialog_->chooseFileOrFolder(message, documentFolder_, completion);
}

void ProjectSession::reset()
{
    // A project still being read would otherwise arrive after it was put away.
    supersedeLoad();
    model_.putIsLoading(false);
    dropTasksAndHistory();
    model_.putInputURL(std::nullopt);
    model_.output_.invalidate();
    model_.putSummary(std::nullopt);
    model_.titleClips_.clear();
    model_.titleFrame_.reset();
    model_.putSubtitleDrafts({});
    model_.putRecognizedWords({});
    model_.putTranscriptionWordCount(0);
    model_.putEditorStage(EditorStage::settings);
    model_.putSelectedDraftID(std::nullopt);
    model_.putErrorMessage(std::nullopt);
    model_.putStatus(model_.text().localized("Перетащите FCPXML из Final Cut Pro"));
    model_.putProgress(0);
    ProjectViewModel::call(model_.onReset());
    model_.output_.projectClosed();
}

void ProjectSession::prepareForRegeneration()
{
    if (!model_.summary() || model_.isWorking()) {
        return;
    }
    track(AnalyticsEvent::regenerate);
    if (model_.generationTask_) {
        model_.generationTask_->cancel();
        model_.generationTask_.reset();
    }
    model_.preview().pause();
    model_.putUndoStack({});
    model_.putRedoStack({});
    model_.putSubtitleDrafts({});
    model_.putRecognizedWords({});
    model_.putTranscriptionWordCount(0);
    model_.output_.invalidate();
    model_.putSelectedDraftID(std::nullopt);
    model_.putEditingDraftID(std::nullopt);
    model_.putShowResultPopup(false);
    model_.putShowOnlyUncertain(false);
    model_.putProgress(0);
    model_.putEstimatedTime("");
    model_.putErrorMessage(std::nullopt);
    model_.putEditorStage(EditorStage::settings);
    model_.putStatus(model_.text().localized("Настройте параметры и создайте субтитры заново"));
    model_.log("Подготовка к повторному распознаванию: транскрипт и ручные правки очищены");
    ProjectViewModel::call(model_.onWorkspaceCollapse());
}

void ProjectSession::hideModelPreparationPopup()
{
    if (!model_.showModelPreparationPopup()) {
        return;
    }
    model_.putModelPreparationPopupDismissed(true);
    model_.putShowModelPreparationPopup(false);
    model_.log("Окно подготовки скрыто пользователем; Core ML продолжает работу в фоне");
}

} // namespace velmora::app
