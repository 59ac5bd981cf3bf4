#include "VelmoraSubtitlesApp/Project/ProjectSession.hpp"

#include "Platform/Foundation/CFormat.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <QPointer>

#include <algorithm>
#include <string>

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

} // namespace

ProjectSession::ProjectSession(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog)
    : model_(model),
      analytics_(analytics),
      fileDialog_(fileDialog)
{
}

void ProjectSession::track(AnalyticsEvent event)
{
    if (analytics_ != nullptr) {
        analytics_->track(event, false);
    }
}

void ProjectSession::dropTasksAndHistory()
{
    // Each still ends on its own (clearing isWorking), but takes no result.
    for (auto* task : {&model_.generationTask_, &model_.bundleTask_, &model_.exportTask_}) {
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
    }
    model_.putUndoStack({});
    model_.putRedoStack({});
}

void ProjectSession::load(const std::filesystem::path& url)
{
    model_.log("Получен объект: " + withoutTrailingSeparator(url).filename().string());
    if (!isProjectLocation(url)) {
        model_.putErrorMessage(model_.text().localized("Поддерживаются файлы .fcpxml и пакеты .fcpxmld."));
        return;
    }
    try {
        const FCPXMLDocument document(url);
        const auto summaries = document.summaries();
        if (summaries.empty()) {
            throw FCPXMLError::missingElement("sequence");
        }
        const TimelineSummary& summary = summaries.front();

        dropTasksAndHistory();
        model_.putInputURL(url);
        model_.putOutputURL(std::nullopt);
        model_.putSubtitleDrafts({});
        model_.putRecognizedWords({});
        model_.putOutputDiagnostic("");
        model_.putTitlesCopied(false);
        model_.putEditorStage(EditorStage::settings);
        model_.putSummary(summary);

        const auto frameDuration = document.sequenceFrameDuration();
        model_.putSequenceFrameDuration(frameDuration ? frameDuration->seconds() : 1.0 / 30.0);
        model_.putStatus(model_.text().localized("Проект загружен"));
        track(AnalyticsEvent::projectImport);
        model_.putProgress(0);
        model_.putErrorMessage(std::nullopt);
        model_.log("Проект «" + summary.sequenceName + "»: " + std::to_string(summary.assetCount) + " клипов, " +
                   platform::formatC("%.2f", summary.duration.seconds()) + " с");
        ProjectViewModel::call(model_.onProjectLoaded());

        auto slices = document.directlyResolvableMediaSlices();
        // Both after this returns, on the main thread; neither waits for the other.
        model_.mainThread().run([this, slices = std::move(slices)] { model_.preview().prepare(slices); });
        model_.mainThread().run([this] { model_.prepareSpeechModelAtLaunch(); });
    } catch (const std::exception& error) {
        model_.putErrorMessage(L10n::error(model_.text(), error));
        model_.log(std::string("ОШИБКА: ") + error.what());
    }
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
        model->log("Выбран FCPXML: " + chosen->string());
        model->load(*chosen);
    };
    if (fileDialog_ == nullptr) {
        completion(std::nullopt);
        return;
    }
    fileDialog_->chooseFileOrFolder(message, completion);
}

void ProjectSession::reset()
{
    dropTasksAndHistory();
    model_.putInputURL(std::nullopt);
    model_.putOutputURL(std::nullopt);
    model_.putSummary(std::nullopt);
    model_.putSubtitleDrafts({});
    model_.putRecognizedWords({});
    model_.putTranscriptionWordCount(0);
    model_.putOutputDiagnostic("");
    model_.putTitlesCopied(false);
    model_.putEditorStage(EditorStage::settings);
    model_.putSelectedDraftID(std::nullopt);
    model_.putErrorMessage(std::nullopt);
    model_.putStatus(model_.text().localized("Перетащите FCPXML из Final Cut Pro"));
    model_.putProgress(0);
    ProjectViewModel::call(model_.onReset());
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
    model_.putOutputURL(std::nullopt);
    model_.putOutputDiagnostic("");
    model_.putTitlesCopied(false);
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
