#include "VelmoraSubtitlesApp/Project/FCPXMLDOutput.hpp"

#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraSubtitlesApp/FileName.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/PipelineError.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectSettings.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <QPointer>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view bundleExtension = "fcpxmld";
constexpr const char* exportNotDone = "FCPXMLD не экспортирован: проект закрыт, пока был открыт диалог сохранения";

struct TitleCounts {
    std::int64_t titles = 0;
    std::int64_t connected = 0;
    std::int64_t karaoke = 0;

    explicit TitleCounts(const FCPXMLDocument& document)
        : titles(document.generatedTitleCount()),
          connected(document.connectedTitleCount()),
          karaoke(document.karaokeGradientCount())
    {
    }
    TitleCounts(std::int64_t titles, std::int64_t connected, std::int64_t karaoke) : titles(titles), connected(connected), karaoke(karaoke)
    {
    }
    TitleCounts operator-(const TitleCounts& before) const
    {
        return {titles - before.titles, connected - before.connected, karaoke - before.karaoke};
    }
};

// A name beside `destination` that no one else picks: hidden, tagged, random;
// the destination's part shortened so that the whole still makes one name.
fs::path siblingOf(const fs::path& destination, std::string_view tag)
{
    return destination.parent_path() /
           FileName::fitted("." + destination.filename().string(), "." + std::string(tag) + "-" + platform::UUID::random().uuidString());
}

// The check's counts, the keys looked up and filled by `format`.
std::string countsText(const FCPXMLDOutput::Verification& counts,
                       const std::function<std::string(std::string_view, std::span<const FormatArgument>)>& format)
{
    if (counts.omitted > 0) {
        const std::array<FormatArgument, 6> arguments{counts.phrases,      counts.custom,          counts.karaokeOnDisk,
                                                      counts.titlesOnDisk, counts.connectedOnDisk, counts.omitted};
        return format("Фраз: %d · Custom: %d · Karaoke Gradient: %d · title в XML: %d · connected: %d · пропущено вне клипов: %d",
                      arguments);
    }
    const std::array<FormatArgument, 5> arguments{counts.phrases, counts.custom, counts.karaokeOnDisk, counts.titlesOnDisk,
                                                  counts.connectedOnDisk};
    return format("Фраз: %d · Custom: %d · Karaoke Gradient: %d · title в XML: %d · connected: %d", arguments);
}

} // namespace

// Taken on the main thread when the job starts.
struct FCPXMLDOutput::Request {
    explicit Request(Source source) : source(std::move(source)) {}

    fs::path input;
    SubtitleTitleStyle style = SubtitleTitleStyle::plain;
    std::string font;
    std::vector<SubtitlePhrase> phrases;
    std::optional<KaraokeGradientSettings> karaoke;
    // What the model must still hold for the result to be taken.
    const Source source;
    // Cancelled by load and reset: the project is another one.
    std::shared_ptr<TaskHandle::State> task = std::make_shared<TaskHandle::State>();
    // The bundle's location: written by the worker before it touches the
    // disk, read on the main thread once the job's end is delivered or its
    // worker joined.
    std::optional<fs::path> output;
};

FCPXMLDOutput::FCPXMLDOutput(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog, TemporaryFolder temporaryFolder)
    : model_(model),
      analytics_(analytics),
      fileDialog_(fileDialog),
      temporaryFolder_(std::move(temporaryFolder))
{
}

std::string FCPXMLDOutput::verificationText(const Verification& counts, const Localizer& text)
{
    return countsText(
        counts, [&text](std::string_view key, std::span<const FormatArgument> arguments) { return text.formatArguments(key, arguments); });
}

FCPXMLDOutput::~FCPXMLDOutput()
{
    // A job whose end was never applied (the model went first) may have written its bundle.
    for (const auto& request : running_) {
        if (request->output) {
            written_.insert(*request->output);
        }
    }
    removeWrittenBundles(std::nullopt);
}

std::string FCPXMLDOutput::bundleName(const fs::path& input)
{
    // "name.fcpxmld/" names the bundle as "name.fcpxmld" does.
    const fs::path named = !input.has_filename() && input.has_relative_path() ? input.parent_path() : input;
    return FileName::fitted(named.stem().string(), " — Velmora." + std::string(bundleExtension));
}

FCPXMLDOutput::Source FCPXMLDOutput::currentSource() const
{
    const ProjectViewModel& m = model_;
    return Source{m.draftsRevision_, m.titleStyle(), m.karaokeSettings()};
}

bool FCPXMLDOutput::isCurrent(const Source& source) const { return source == currentSource(); }

bool FCPXMLDOutput::isCurrent(const Request& request) const { return !request.task->stop.stop_requested() && isCurrent(request.source); }

void FCPXMLDOutput::withdrawBundle()
{
    outputSource_.reset();
    model_.putOutputURL(std::nullopt);
}

void FCPXMLDOutput::invalidate()
{
    withdrawBundle();
    model_.putOutputDiagnostic("");
    model_.putTitlesCopied(false);
}

void FCPXMLDOutput::removeWrittenBundles(const std::optional<fs::path>& kept)
{
    std::erase_if(written_, [&kept](const fs::path& bundle) {
        if (bundle == kept) {
            return false;
        }
        // Inside the private folder; a link there is removed, not followed.
        std::error_code ignored;
        fs::remove_all(bundle, ignored);
        return true;
    });
}

void FCPXMLDOutput::generateFCPXMLD()
{
    ProjectViewModel& m = model_;
    if (!m.inputURL() || m.subtitleDrafts().empty() || m.isWorking()) {
        return;
    }
    m.putIsWorking(true);
    m.putProgress(0.9);
    // The job removes the bundle at its location before anything else: the
    // old one is offered no longer, whatever the job's outcome.
    withdrawBundle();

    auto request = std::make_shared<Request>(currentSource());
    request->input = *m.inputURL();
    request->style = subtitleTitleStyleFromRawValue(m.titleStyle()).value_or(SubtitleTitleStyle::plain);
    const bool karaoke = request->style == SubtitleTitleStyle::karaokeGradient;
    request->font = karaoke ? m.karaokeFontName() : std::string(ProjectSettings::basicFontName);
    if (!m.fonts_.hasFont(request->font, ProjectSettings::basicFontSize)) {
        request->font = "Helvetica";
    }
    m.log(
        Localizer::russianPlural(static_cast<std::int64_t>(m.subtitleDrafts().size()),
                                 {"ШАГ 6/7 · Создание %d титра, стиль: %@, шрифт: %@", "ШАГ 6/7 · Создание %d титров, стиль: %@, шрифт: %@",
                                  "ШАГ 6/7 · Создание %d титров, стиль: %@, шрифт: %@"},
                                 m.titleStyle(), request->font));
    for (const auto& draft : m.subtitleDrafts()) {
        if (!draft.isBlank()) {
            request->phrases.push_back(draft.phrase());
        }
    }
    if (karaoke) {
        request->karaoke = KaraokeGradientSettings(request->font, m.karaokeFontSize(), m.karaokeHorizontalPadding(),
                                                   m.karaokeVerticalPadding(), m.karaokeTransitionFrames(), 1.6, 0.892);
    }
    m.bundleTask_ = TaskHandle(request->task);
    running_.push_back(request);

    m.tasks().start([this, request](std::stop_token owner) { return writeBundle(request, owner); },
                    [this, request](TaskOutcome<Written>& outcome) {
                        apply(request, outcome.succeeded() ? Event(std::move(outcome.value())) : Event(Failed{outcome.error()}));
                    });
}

FCPXMLDOutput::Written FCPXMLDOutput::writeBundle(const std::shared_ptr<Request>& shared, const std::stop_token& owner)
{
    Request& request = *shared;
    request.output = temporaryFolder_() / bundleName(request.input);
    const fs::path& output = *request.output;
    // Inside the private folder; a link there is removed, not followed.
    fs::remove_all(output);
    FCPXMLDocument document(request.input);
    const TitleCounts before(document);
    const auto phrases = static_cast<std::int64_t>(request.phrases.size());
    SubtitleInsertionResult inserted;
    const std::int64_t custom = document.insertSubtitles(request.phrases, FCPXMLDocument::defaultBasicTitleUID, 1, request.style,
                                                         request.font, request.karaoke, &inserted);
    // The title writer leaves out what lies outside every clip; the rest must all be there.
    const std::int64_t placed = phrases - inserted.omittedPhraseCount;
    const std::int64_t expected = placed + custom;
    const TitleCounts inMemory = TitleCounts(document) - before;
    if (inMemory.titles != expected || inMemory.connected != expected) {
        throw PipelineError::titleCountMismatch(expected, inMemory.titles, inMemory.connected);
    }
    if (request.karaoke && inMemory.karaoke != placed) {
        throw FCPXMLError::missingElement("Karaoke Gradient");
    }
    // A job of a project that is gone writes nothing.
    if (request.task->stop.stop_requested() || owner.stop_requested()) {
        throw platform::CancellationError();
    }
    model_.mainThread().run([this, shared] { apply(shared, Writing{}); });
    document.write(output);
    const TitleCounts onDisk = TitleCounts(FCPXMLDocument(output)) - before;
    return Written{output,
                   {.phrases = phrases,
                    .omitted = inserted.omittedPhraseCount,
                    .custom = custom,
                    .connectedInMemory = inMemory.connected,
                    .titlesOnDisk = onDisk.titles,
                    .connectedOnDisk = onDisk.connected,
                    .karaokeOnDisk = onDisk.karaoke}};
}

void FCPXMLDOutput::apply(const std::shared_ptr<Request>& shared, Event event)
{
    ProjectViewModel& m = model_;
    const Request& request = *shared;
    const bool current = isCurrent(request);
    if (std::holds_alternative<Writing>(event)) {
        if (current) {
            m.log("ШАГ 7/7 · Запись и повторная проверка пакета FCPXMLD");
        }
        return;
    }
    std::erase(running_, shared);
    if (!current) {
        // Offered now, it would pass for the titles of what the user sees.
        if (request.output) {
            std::error_code ignored;
            fs::remove_all(*request.output, ignored);
        }
        m.log("Пакет FCPXMLD отброшен: проект или субтитры изменились во время записи");
    } else if (const auto* written = std::get_if<Written>(&event)) {
        written_.insert(written->output);
        if (finishGeneration(request, *written)) {
            // The newer bundle replaces those written before it.
            removeWrittenBundles(written->output);
        }
    } else {
        // A failure after the write (the read-back) leaves the bundle there.
        if (request.output) {
            written_.insert(*request.output);
        }
        generationFailed(std::get<Failed>(event).error);
    }
    m.putIsWorking(false);
    m.bundleTask_.reset();
}

bool FCPXMLDOutput::finishGeneration(const Request& request, const Written& written)
{
    ProjectViewModel& m = model_;
    const Verification& counts = written.counts;
    // Shown in the interface language; the log keeps its Russian.
    m.putOutputDiagnostic(verificationText(counts, m.text()));
    try {
        if (counts.titlesOnDisk != counts.connectedInMemory || counts.connectedOnDisk != counts.connectedInMemory) {
            throw FCPXMLError::missingElement("connected title");
        }
        if (request.karaoke && counts.karaokeOnDisk != counts.phrases - counts.omitted) {
            throw FCPXMLError::missingElement("Karaoke Gradient");
        }
    } catch (const std::exception&) {
        generationFailed(std::current_exception());
        return false;
    }
    outputSource_ = request.source;
    m.putOutputURL(written.output);
    m.putTitlesCopied(false);
    m.putProgress(1.0);
    m.putStatus(counts.omitted > 0 ? m.text().plural(counts.connectedInMemory,
                                                     {"FCPXMLD проверен: %d титр · пропущено фраз вне клипов: %d",
                                                      "FCPXMLD проверен: %d титра · пропущено фраз вне клипов: %d",
                                                      "FCPXMLD проверен: %d титров · пропущено фраз вне клипов: %d"},
                                                     counts.omitted)
                                   : m.text().plural(counts.connectedInMemory, {"FCPXMLD проверен: %d титр", "FCPXMLD проверен: %d титра",
                                                                                "FCPXMLD проверен: %d титров"}));
    m.putShowResultPopup(true);
    m.log("Проверка пройдена: " + countsText(counts, [](std::string_view key, std::span<const FormatArgument> arguments) {
              return formatPrintf(key, arguments, "ru");
          }));
    return true;
}

void FCPXMLDOutput::generationFailed(const std::exception_ptr& error)
{
    ProjectViewModel& m = model_;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        m.putErrorMessage(L10n::error(m.text(), failure));
        m.putStatus(m.text().localized("Ошибка создания FCPXMLD"));
        m.log(std::string("ОШИБКА генерации FCPXMLD: ") + failure.what());
    }
}

void FCPXMLDOutput::exportResult()
{
    ProjectViewModel& m = model_;
    // One export at a time, and none beside other work.
    if (!m.outputURL() || m.isWorking() || m.exportTask_) {
        return;
    }
    const fs::path source = *m.outputURL();
    // From the dialog to the copy's end; load and reset cancel it.
    auto task = std::make_shared<TaskHandle::State>();
    m.exportTask_ = TaskHandle(task);
    m.log("Открыт диалог экспорта: источник " + source.string());
    const auto completion = [this, model = QPointer<ProjectViewModel>(&m), source, task](std::optional<fs::path> chosen) {
        if (!model) {
            return;
        }
        if (exportDialog_ && exportDialog_->task == task) {
            exportDialog_.reset();
        }
        if (!chosen) {
            const bool closed = task->stop.stop_requested();
            if (!closed) {
                model->exportTask_.reset();
            }
            model->log(closed ? "Экспорт отменён: проект закрыт, пока был открыт диалог" : "Экспорт отменён");
            return;
        }
        startExport(task, source, *chosen);
    };
    if (fileDialog_ == nullptr) {
        completion(std::nullopt);
        return;
    }
    exportDialog_ = ExportDialog{.task = task, .close = {}};
    // Beside the project's document, as a desktop editor's save dialog opens.
    auto close =
        fileDialog_->chooseSaveLocation(m.session_.documentFolder(), source.filename().string(), std::string(bundleExtension), completion);
    // Unless it answered at once.
    if (exportDialog_ && exportDialog_->task == task) {
        exportDialog_->close = std::move(close);
    }
}

void FCPXMLDOutput::projectClosed()
{
    ProjectViewModel& m = model_;
    m.putShowResultPopup(false);
    const auto dialog = std::exchange(exportDialog_, std::nullopt);
    if (!dialog) {
        return;
    }
    // Its answer would be dropped (load and reset cancel the export): the
    // dialog goes with its project, and the user learns that nothing was saved.
    if (dialog->close) {
        dialog->close();
    }
    m.putErrorMessage(m.text().localized(exportNotDone));
}

void FCPXMLDOutput::startExport(const std::shared_ptr<TaskHandle::State>& task, const fs::path& source, const fs::path& destination)
{
    ProjectViewModel& m = model_;
    if (task->stop.stop_requested()) {
        // The project the dialog was opened for is going or gone: the user
        // must not believe the bundle was saved.
        m.putErrorMessage(m.text().localized(exportNotDone));
        m.log("Экспорт отменён: проект закрыт, пока был открыт диалог");
        return;
    }
    // The dialog stays open as long as the user likes: what it was opened for
    // may have changed, or work may have started, meanwhile.
    if (m.isWorking() || m.outputURL() != source || !outputSource_ || !isCurrent(*outputSource_)) {
        m.exportTask_.reset();
        m.putErrorMessage(m.text().localized("FCPXMLD устарел, пока был открыт диалог: сформируйте его заново"));
        m.putStatus(m.text().localized("Ошибка экспорта"));
        m.log("ОШИБКА экспорта: пакет FCPXMLD устарел, пока был открыт диалог: " + destination.string());
        return;
    }
    m.putIsWorking(true);
    m.putStatus(m.text().localized("Экспорт FCPXMLD…"));
    m.log("Начало экспорта: " + destination.string());
    m.tasks().start([source, destination](std::stop_token) { copyBundle(source, destination); },
                    [this, destination, task](TaskOutcome<std::monostate>& outcome) {
                        ProjectViewModel& model = model_;
                        // With another project open (load and reset cancel the task) the
                        // copy is the user's file all the same, but only the log tells of it.
                        const bool current = !task->stop.stop_requested();
                        try {
                            (void)outcome.value();
                            if (current) {
                                model.putStatus(model.text().localized("FCPXMLD экспортирован"));
                            }
                            if (analytics_ != nullptr) {
                                analytics_->track(AnalyticsEvent::exportFCPXMLD, false);
                            }
                            model.log("Экспорт завершён и проверен: " + destination.string());
                        } catch (const std::exception& error) {
                            if (current) {
                                model.putErrorMessage(L10n::error(model.text(), error));
                                model.putStatus(model.text().localized("Ошибка экспорта"));
                            }
                            model.log(std::string("ОШИБКА экспорта: ") + error.what());
                        }
                        // Nothing else started while it ran: every other job waits for isWorking.
                        model.putIsWorking(false);
                        if (current) {
                            model.exportTask_.reset();
                        }
                    });
}

void FCPXMLDOutput::copyBundle(const fs::path& source, const fs::path& destination)
{
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(source, missing))) {
        throw FCPXMLError::inputNotFound(source);
    }
    // A name the user typed that no file can have: nothing is copied.
    if (!FileName::fits(destination)) {
        throw fs::filesystem_error("cannot export", destination, std::make_error_code(std::errc::filename_too_long));
    }
    const fs::path staging = siblingOf(destination, "export");
    try {
        // The bundle's own links are copied as links, never followed.
        fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (!fs::is_regular_file(fs::symlink_status(staging / "Info.fcpxml"))) {
            throw FCPXMLError::xmlInsideBundleNotFound(destination);
        }
        std::optional<fs::path> aside;
        std::error_code absent;
        if (fs::exists(fs::symlink_status(destination, absent))) {
            aside = siblingOf(destination, "replaced");
            fs::rename(destination, *aside);
        }
        try {
            fs::rename(staging, destination);
        } catch (const fs::filesystem_error&) {
            if (aside) {
                std::error_code ignored;
                fs::rename(*aside, destination, ignored);
            }
            throw;
        }
        if (aside) {
            std::error_code ignored;
            fs::remove_all(*aside, ignored);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

} // namespace velmora::app
