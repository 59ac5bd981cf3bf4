#include "VelmoraSubtitlesApp/Project/FCPXMLDOutput.hpp"

#include "Platform/Foundation/UUID.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/PipelineError.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectSettings.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <QPointer>

#include <algorithm>
#include <optional>
#include <utility>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view bundleExtension = "fcpxmld";

// Nothing but White_Space (a no-break space, an ideographic space, ...): no title.
bool isBlank(const std::string& text) { return platform::trimmingWhitespaceAndNewlines(text).empty(); }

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

// What the job takes from the model, read on the main thread.
struct Job {
    fs::path input;
    SubtitleTitleStyle style;
    std::string font;
    std::vector<SubtitlePhrase> phrases;
    std::optional<KaraokeGradientSettings> karaoke;
};

struct Written {
    fs::path output;
    FCPXMLDOutput::Verification counts;
};

// A name beside `destination` that no one else picks: hidden, tagged, random.
fs::path siblingOf(const fs::path& destination, std::string_view tag)
{
    return destination.parent_path() /
           ("." + destination.filename().string() + "." + std::string(tag) + "-" + platform::UUID::random().uuidString());
}

} // namespace

FCPXMLDOutput::FCPXMLDOutput(ProjectViewModel& model, AnalyticsClient* analytics, FileDialog* fileDialog, TemporaryFolder temporaryFolder)
    : model_(model),
      analytics_(analytics),
      fileDialog_(fileDialog),
      temporaryFolder_(std::move(temporaryFolder))
{
}

std::string FCPXMLDOutput::bundleName(const fs::path& input)
{
    // "name.fcpxmld/" names the bundle as "name.fcpxmld" does.
    const fs::path named = !input.has_filename() && input.has_relative_path() ? input.parent_path() : input;
    return named.stem().string() + " — Velmora." + std::string(bundleExtension);
}

void FCPXMLDOutput::generateFCPXMLD()
{
    ProjectViewModel& m = model_;
    if (!m.inputURL() || m.subtitleDrafts().empty() || m.isWorking()) {
        return;
    }
    m.putIsWorking(true);
    m.putProgress(0.9);

    Job job;
    job.input = *m.inputURL();
    job.style = subtitleTitleStyleFromRawValue(m.titleStyle()).value_or(SubtitleTitleStyle::plain);
    const bool karaoke = job.style == SubtitleTitleStyle::karaokeGradient;
    job.font = karaoke ? m.karaokeFontName() : std::string(ProjectSettings::basicFontName);
    if (!m.fonts_.hasFont(job.font, ProjectSettings::basicFontSize)) {
        job.font = "Helvetica";
    }
    m.log("ШАГ 6/7 · Создание " + std::to_string(m.subtitleDrafts().size()) + " титров, стиль: " + m.titleStyle() + ", шрифт: " + job.font);
    for (const auto& draft : m.subtitleDrafts()) {
        if (!isBlank(draft.text)) {
            job.phrases.push_back(draft.phrase());
        }
    }
    if (karaoke) {
        job.karaoke = KaraokeGradientSettings(job.font, m.karaokeFontSize(), m.karaokeHorizontalPadding(), m.karaokeVerticalPadding(),
                                              m.karaokeTransitionFrames(), 1.6, 0.892);
    }

    m.tasks().start(
        [this, job = std::move(job), karaoke](std::stop_token) {
            ProjectViewModel& worker = model_;
            const fs::path output = temporaryFolder_() / bundleName(job.input);
            // Inside the private folder; a link there is removed, not followed.
            fs::remove_all(output);
            FCPXMLDocument document(job.input);
            const TitleCounts before(document);
            const auto phrases = static_cast<std::int64_t>(job.phrases.size());
            const std::int64_t custom =
                document.insertSubtitles(job.phrases, FCPXMLDocument::defaultBasicTitleUID, 1, job.style, job.font, job.karaoke);
            const std::int64_t expected = phrases + custom;
            const TitleCounts inMemory = TitleCounts(document) - before;
            if (inMemory.titles != expected || inMemory.connected != expected) {
                throw PipelineError::titleCountMismatch(expected, inMemory.titles, inMemory.connected);
            }
            if (karaoke && inMemory.karaoke != phrases) {
                throw FCPXMLError::missingElement("Karaoke Gradient");
            }
            worker.mainThread().run([&worker] { worker.log("ШАГ 7/7 · Запись и повторная проверка пакета FCPXMLD"); });
            document.write(output);
            const TitleCounts onDisk = TitleCounts(FCPXMLDocument(output)) - before;
            return Written{output,
                           {.phrases = phrases,
                            .custom = custom,
                            .connectedInMemory = inMemory.connected,
                            .titlesOnDisk = onDisk.titles,
                            .connectedOnDisk = onDisk.connected,
                            .karaokeOnDisk = onDisk.karaoke}};
        },
        [this, karaoke](TaskOutcome<Written>& outcome) {
            if (outcome.succeeded()) {
                finishGeneration(outcome.value().output, karaoke, outcome.value().counts);
            } else {
                generationFailed(outcome.error());
            }
            model_.putIsWorking(false);
        });
}

void FCPXMLDOutput::finishGeneration(const fs::path& output, bool karaoke, const Verification& counts)
{
    ProjectViewModel& m = model_;
    m.putOutputDiagnostic("Фраз: " + std::to_string(counts.phrases) + " · Custom: " + std::to_string(counts.custom) +
                          " · Karaoke Gradient: " + std::to_string(counts.karaokeOnDisk) + " · title в XML: " +
                          std::to_string(counts.titlesOnDisk) + " · connected: " + std::to_string(counts.connectedOnDisk));
    try {
        if (counts.titlesOnDisk != counts.connectedInMemory || counts.connectedOnDisk != counts.connectedInMemory) {
            throw FCPXMLError::missingElement("connected title");
        }
        if (karaoke && counts.karaokeOnDisk != counts.phrases) {
            throw FCPXMLError::missingElement("Karaoke Gradient");
        }
    } catch (const std::exception&) {
        generationFailed(std::current_exception());
        return;
    }
    m.putOutputURL(output);
    m.putTitlesCopied(false);
    m.putProgress(1.0);
    m.putStatus(m.text().format("FCPXMLD проверен: %d титров", counts.connectedInMemory));
    m.putShowResultPopup(true);
    m.log("Проверка пройдена: " + m.outputDiagnostic());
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
    if (!m.outputURL()) {
        return;
    }
    const fs::path source = *m.outputURL();
    m.log("Открыт диалог экспорта: источник " + source.string());
    const auto completion = [this, model = QPointer<ProjectViewModel>(&m), source](std::optional<fs::path> chosen) {
        if (!model) {
            return;
        }
        if (!chosen) {
            model->log("Экспорт отменён");
            return;
        }
        startExport(source, *chosen);
    };
    if (fileDialog_ == nullptr) {
        completion(std::nullopt);
        return;
    }
    fileDialog_->chooseSaveLocation(source.filename().string(), std::string(bundleExtension), completion);
}

void FCPXMLDOutput::startExport(const fs::path& source, const fs::path& destination)
{
    ProjectViewModel& m = model_;
    m.putIsWorking(true);
    m.putStatus(m.text().localized("Экспорт FCPXMLD…"));
    m.log("Начало экспорта: " + destination.string());
    m.tasks().start([source, destination](std::stop_token) { copyBundle(source, destination); },
                    [this, destination](TaskOutcome<std::monostate>& outcome) {
                        ProjectViewModel& model = model_;
                        try {
                            (void)outcome.value();
                            model.putStatus(model.text().localized("FCPXMLD экспортирован"));
                            if (analytics_ != nullptr) {
                                analytics_->track(AnalyticsEvent::exportFCPXMLD, false);
                            }
                            model.log("Экспорт завершён и проверен: " + destination.string());
                        } catch (const std::exception& error) {
                            model.putErrorMessage(L10n::error(model.text(), error));
                            model.putStatus(model.text().localized("Ошибка экспорта"));
                            model.log(std::string("ОШИБКА экспорта: ") + error.what());
                        }
                        model.putIsWorking(false);
                    });
}

void FCPXMLDOutput::copyBundle(const fs::path& source, const fs::path& destination)
{
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(source, missing))) {
        throw FCPXMLError::inputNotFound(source);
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
