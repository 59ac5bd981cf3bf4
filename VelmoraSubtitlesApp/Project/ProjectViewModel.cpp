/*
 * Builds the editor's model from its services, keeps settings, session log and draft list in step,
 * and passes the remaining operations to specialised parts. The long-lived parts are members that
 * get a reference to the model; draft editing, review and pasteboard work run in objects built for
 * a single call, so their lasting state has to sit in the model's fields. Recognised words are
 * split into phrases, fitted to the clips and turned into drafts. Signals connected in the
 * constructor then raise the draft revision and make the written bundle stale. Assigned settings
 * reach the store after a delay, so construction and destruction both flush them.
 */
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include "VelmoraCore/PhraseSplitOptions.hpp"
#include "VelmoraCore/PhraseSplitter.hpp"
#include "VelmoraCore/TitleTiming.hpp"
#include "VelmoraSubtitlesApp/Project/DraftEditing.hpp"
#include "VelmoraSubtitlesApp/Project/DraftReview.hpp"
#include "VelmoraSubtitlesApp/Project/FinalCutPasteboardCopy.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/PasteboardInspection.hpp"
#include "VelmoraSubtitlesApp/Project/WordRealignment.hpp"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace velmora::app {
namespace {

// Bounds only the lines kept in memory, which copyLog() also uses; log() hands each line to the
// session log before this limit applies.
constexpr std::size_t logLineLimit = 500;

} // namespace

// Members are initialised in their order of declaration, which this list follows. temporaryFolder
// is copied into session_ and pipeline_ and moved only into output_, its last user; moving it
// earlier would leave the later parts an emptied path. The parts receive *this before mainThread_
// and tasks_ exist, so their constructors must not use either of them.
ProjectViewModel::ProjectViewModel(ProjectViewModelServices services, QObject* parent)
    : QObject(parent),
      preview_(services.preview ? std::move(services.preview) : std::make_unique<NullTimelinePreviewController>()),
      sessionLog_(std::move(services.sessionLogFile), services.clock),
      spellChecker_(services.spellChecker),
      text_(services.localizer),
      clock_(services.clock),
      pasteboard_(services.pasteboard),
      desktop_(services.desktop),
      fonts_(services.fonts),
      pasteboardTemplates_(services.applicationSupportFolder, services.resourcesFolder),
      pasteboardDefaults_(services.settings),
      analytics_(services.analytics),
      settings_(services.settings, services.clock, services.settingsWriteDelay),
      speechModel_(*this, services.settings, std::move(services.speechRecognizers), std::move(services.discoverModels)),
      session_(*this, services.analytics, services.fileDialog, std::move(services.readProject), services.temporaryFolder),
      pipeline_(*this, services.settings, services.analytics, services.temporaryFolder),
      output_(*this, services.analytics, services.fileDialog, std::move(services.temporaryFolder)),
      tasks_(mainThread_, services.unwaitedWork)
{
    // 1. Initial values that need the string table or the clock.
    status_ = text_.localized("Перетащите FCPXML из Final Cut Pro");
    // These fields are assigned directly, without a signal, because no window can be connected
    // yet.
    modelAvailability_ = text_.localized("Проверка локальных моделей…");
    clipboardReport_ = text_.localized("Буфер FCP ещё не считан");
    modelPreparationStatus_ = text_.localized("Проверяем встроенные модули…");
    modelPreparationStartedAt_ = clock_.now();

    // 2. Settings, written back repaired, so every key holds a valid value after a start.
    settings_.migrate();
    // The codes come from the catalogue and not from availableLanguages(), which would build the
    // localised names during the start. The draft and output connections are made further down, so
    // applying the stored values neither raises the revision nor invalidates an output.
    applySettings(settings_.load(speech::WhisperLanguageCatalog::codes()));
    // Without this the repaired values would wait for the quiet time of the delayed writes.
    settings_.flush();
    // Has to be known before the start lines of the log are written, because the second one
    // reports it.
    putBasicFontAvailable(fonts_.hasFont(std::string(ProjectSettings::basicFontName), ProjectSettings::basicFontSize));

    // 3. The preview may tick after the model is gone only if someone else owns it.
    preview_->setOnTick([model = QPointer<ProjectViewModel>(this)](double seconds) {
        if (model) {
            model->syncSelectionToPlayback(seconds);
        }
    });

    // Every writer of the drafts notifies, the editor's text fields included:
    // the whole list, or one draft changed in place.
    connect(this, &ProjectViewModel::subtitleDraftsChanged, this, [this] { ++draftsRevision_; });
    // Qt runs the slots of a signal in the order they were connected, so the revision is already
    // raised when output_.invalidate() runs for the same change.
    connect(this, &ProjectViewModel::subtitleDraftEdited, this, [this] { ++draftsRevision_; });
    // Whatever the bundle was made from changes, whoever changes it: the bundle is stale.
    for (const auto changed :
         {&ProjectViewModel::subtitleDraftsChanged, &ProjectViewModel::titleStyleChanged, &ProjectViewModel::karaokeFontNameChanged,
          &ProjectViewModel::karaokeFontSizeChanged, &ProjectViewModel::karaokeHorizontalPaddingChanged,
          &ProjectViewModel::karaokeVerticalPaddingChanged, &ProjectViewModel::karaokeTransitionFramesChanged}) {
        // The loop works because all the listed signals have the same parameterless signature. A
        // signal with an argument, such as subtitleDraftEdited, cannot join the list and is
        // connected separately.
        connect(this, changed, this, [this] { output_.invalidate(); });
    }
    connect(this, &ProjectViewModel::subtitleDraftEdited, this, [this] { output_.invalidate(); });
    // A failure reported by the queue goes to the session log only; log() changes neither
    // errorMessage nor status.
    mainThread_.setFailureReporter([this](const std::string& cause) { log("ОШИБКА: " + cause); });

    // 4, 5.
    log("—— Новый запуск Velmora Subtitles ——");
    log(basicFontAvailable_ ? "Шрифт Gill Sans Regular доступен"
                            : "Шрифт Gill Sans недоступен; для пресета «Базовый» будет использован Helvetica");

    // 6.
    loadPasteboardTemplates();
}

// Runs before any member is destroyed. The members go in reverse order, tasks_ first, and that one
// waits for the workers; flushing here puts the last settings in the store before that wait.
ProjectViewModel::~ProjectViewModel() { settings_.flush(); }

// Settings

SubtitleSettings ProjectViewModel::currentSettings() const
{
    // The values are matched by position, so their order must be that of the fields of
    // SubtitleSettings. Swapped neighbours of one type, such as maxLines_ and maxCharsPerLine_,
    // would still compile.
    return SubtitleSettings{language_,
                            favoriteLanguageCodes_,
                            maxLines_,
                            maxCharsPerLine_,
                            splitMode_,
                            titleStyle_,
                            karaokeFontName_,
                            karaokeFontSize_,
                            karaokeHorizontalPadding_,
                            karaokeVerticalPadding_,
                            karaokeTransitionFrames_};
}

// Goes through the setters, so each value is also recorded for the store. A new setting needs a
// line here and one in currentSettings(), or it is lost in one direction.
void ProjectViewModel::applySettings(const SubtitleSettings& settings)
{
    setLanguage(settings.language);
    setFavoriteLanguageCodes(settings.favoriteLanguageCodes);
    setMaxLines(settings.maxLines);
    setMaxCharsPerLine(settings.maxCharsPerLine);
    setSplitMode(settings.splitMode);
    setTitleStyle(settings.titleStyle);
    setKaraokeFontName(settings.karaokeFontName);
    setKaraokeFontSize(settings.karaokeFontSize);
    setKaraokeHorizontalPadding(settings.karaokeHorizontalPadding);
    setKaraokeVerticalPadding(settings.karaokeVerticalPadding);
    setKaraokeTransitionFrames(settings.karaokeTransitionFrames);
}

const std::vector<speech::WhisperLanguage>& ProjectViewModel::availableLanguages() const
{
    // Filled on the first call and reused, so the names stay in the interface language of that
    // moment. Any language other than English gets the Russian names.
    if (!availableLanguages_) {
        availableLanguages_ = speech::WhisperLanguageCatalog::languages(text_.language() == AppLanguage::english ? "en" : "ru");
    }
    return *availableLanguages_;
}

std::vector<speech::WhisperLanguage> ProjectViewModel::favoriteLanguages() const
{
    return ProjectSettings::favoriteLanguages(availableLanguages(), favoriteLanguageCodes_);
}

void ProjectViewModel::toggleFavoriteLanguage(const std::string& code)
{
    auto codes = favoriteLanguageCodes_;
    // erase() returns how many codes it removed, so 0 means the code was no favourite and is
    // added. With {en, ru}, toggling ru leaves {en}; toggling it again restores {en, ru}. The work
    // is done on a copy because the setter takes the whole set.
    if (codes.erase(code) == 0) {
        codes.insert(code);
    }
    setFavoriteLanguageCodes(std::move(codes));
}

KaraokeGradientSettings ProjectViewModel::karaokeSettings() const { return ProjectSettings::karaokeSettings(currentSettings()); }

std::vector<std::string> ProjectViewModel::availableKaraokeFonts() const { return ProjectSettings::availableKaraokeFonts(fonts_); }

bool ProjectViewModel::selectedStyledFontAvailable() const
{
    const auto [name, size] = ProjectSettings::selectedStyledFont(currentSettings());
    // Asks the catalogue on every call, for the font and size of the current style, whereas
    // basicFontAvailable_ holds the answer from the start.
    return fonts_.hasFont(name, size);
}

std::string ProjectViewModel::selectedStyledFontStatus() const
{
    const auto name = ProjectSettings::selectedStyledFont(currentSettings()).first;
    // The titles fall back to Helvetica, which fontconfig draws with its substitute here.
    return selectedStyledFontAvailable() ? text_.format("%@ Regular · установлен", name)
                                         : text_.format("%@ недоступен · будет использован %@", name, fonts_.substituteFamily("Helvetica"));
}

bool ProjectViewModel::fontManagerAvailable() const { return desktop_.hasFontManager(); }

void ProjectViewModel::openFontBook()
{
    // A missing font manager and one that fails to start give different messages. Success writes
    // nothing, so an earlier error message stays as it was.
    if (!desktop_.hasFontManager()) {
        putErrorMessage(text_.localized("Приложение «Шрифты» не найдено."));
    } else if (!desktop_.openFontManager()) {
        putErrorMessage(text_.localized("Не удалось открыть приложение «Шрифты»."));
    }
}

void ProjectViewModel::revealFile(const std::filesystem::path& file)
{
    // The answer may arrive after this call has returned or the model is gone. The callback
    // therefore holds its own copy of the path and a QPointer, which turns null with the model.
    desktop_.revealFile(file, [model = QPointer<ProjectViewModel>(this), file](bool shown) {
        if (model && !shown) {
            model->putErrorMessage(model->text_.format("Не удалось показать файл: %@", file.string()));
        }
    });
}

void ProjectViewModel::rebuildPreviewFromSettings()
{
    // Returns before the snapshot, so a refused call adds no undo step.
    if (recognizedWords_.empty() || isWorking_) {
        return;
    }
    // Must precede the replacement of the list: the snapshot keeps the former drafts, with edits
    // made by hand, for undo.
    registerUndoSnapshot();
    // Stores the limit the split will really use, so the field and the result agree: 5 becomes 8,
    // 120 becomes 80.
    setMaxCharsPerLine(std::clamp(maxCharsPerLine_, 8, 80));
    const std::size_t before = subtitleDrafts_.size();
    std::vector<SubtitleDraft> drafts = makeDrafts(splitRecognizedWords());
    // Taken before the list is moved away below. It counts the drafts after fitting, so phrases
    // merged at clip borders are already accounted for.
    const std::size_t after = drafts.size();
    setSubtitleDrafts(std::move(drafts));
    // The Russian forms stand in the order one, few, many: 1 субтитр, 3 субтитра, 5 субтитров.
    putStatus(text_.plural(static_cast<std::int64_t>(after),
                           {"Preview обновлён: %d субтитр", "Preview обновлён: %d субтитра", "Preview обновлён: %d субтитров"}));
    log("Настройки разбивки изменены: режим " + splitMode_ + ", символов " + std::to_string(maxCharsPerLine_) + ", строк " +
        std::to_string(maxLines_) + "; фраз " + std::to_string(before) + " → " + std::to_string(after));
}

void ProjectViewModel::flushSettings() { settings_.flush(); }

// Session log

void ProjectViewModel::log(const std::string& text)
{
    std::string line = sessionLog_.line(text);
    // Takes the line before it is moved into the list below. A returned notice follows that line
    // in memory only; sending it through log() would append to the file again.
    auto notice = sessionLog_.append(line);
    appendLogLine(std::move(line));
    if (notice) {
        appendLogLine(std::move(*notice));
    }
}

void ProjectViewModel::appendLogLine(std::string line)
{
    // The vector is changed in place, so the signal has to be emitted by hand.
    logLines_.push_back(std::move(line));
    Q_EMIT logLinesChanged();
    if (logLines_.size() > logLineLimit) {
        // Drops the oldest lines. The 501st line is announced twice: first with 501 lines in the
        // list, then with the newest 500.
        logLines_.erase(logLines_.begin(), logLines_.end() - static_cast<std::ptrdiff_t>(logLineLimit));
        Q_EMIT logLinesChanged();
    }
}

void ProjectViewModel::copyLog()
{
    std::string joined;
    for (std::size_t index = 0; index < logLines_.size(); ++index) {
        // The separator goes before every line but the first, so the text has no trailing line
        // feed. An empty log still replaces the clipboard's text, with an empty one.
        joined += index == 0 ? "" : "\n";
        joined += logLines_[index];
    }
    pasteboard_.setPlainText(joined);
}

void ProjectViewModel::openLogFile()
{
    const auto& file = sessionLog_.file();
    if (!file) {
        return;
    }
    std::error_code error;
    // The overload with an error code does not throw; a failed check counts as a missing file and
    // leads to the folder.
    revealFile(std::filesystem::exists(*file, error) ? *file : file->parent_path());
}

void ProjectViewModel::call(const WindowCallback& callback)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (callback) {
        callback();
    }
}

// Drafts and history

void ProjectViewModel::registerUndoSnapshot() { DraftEditing(*this).registerUndoSnapshot(); }

std::vector<SubtitlePhrase> ProjectViewModel::splitRecognizedWords() const
{
    PhraseSplitOptions options;
    // Any value other than "oneWord" is treated as phrases.
    options.mode = splitMode_ == "oneWord" ? PhraseSplitOptions::Mode::oneWord : PhraseSplitOptions::Mode::phrases;
    options.maxLines = maxLines_;
    // Clamped here as well, because a caller other than rebuildPreviewFromSettings() may come with
    // a field outside 8 to 80. This const function leaves the field itself alone.
    options.maxCharsPerLine = std::clamp(maxCharsPerLine_, 8, 80);
    options.pauseThreshold = 0.6;
    options.maxDuration = 7.0;
    options.minDuration = 1.0;
    // Follows the project's sequence; the field starts at 1/30.
    options.frameDuration = sequenceFrameDuration_;
    return PhraseSplitter::split(recognizedWords_, options);
}

SubtitleDraft ProjectViewModel::makeDraft(const SubtitlePhrase& phrase) const
{
    return DraftReview(text_, spellChecker_).makeDraft(phrase, language_);
}

// Not const, unlike makeDraft(), because it writes to the log.
std::vector<SubtitleDraft> ProjectViewModel::makeDrafts(const std::vector<SubtitlePhrase>& phrases)
{
    // Fitting comes first, so the drafts carry the fitted times. It can merge a phrase into the
    // previous one, so the result may hold fewer drafts than there were phrases; do not pair the
    // two lists by index.
    const FittedPhrases fitted = TitleTiming::fitted(phrases, titleClips_, titleFrame_);
    if (fitted.changedCount > 0) {
        log("Времена подогнаны к границам клипов: изменено фраз " + std::to_string(fitted.changedCount) +
            ", из них объединено с предыдущей " + std::to_string(fitted.mergedCount));
    }
    std::vector<SubtitleDraft> drafts;
    drafts.reserve(fitted.phrases.size());
    for (const auto& phrase : fitted.phrases) {
        drafts.push_back(makeDraft(phrase));
    }
    return drafts;
}

WordReviewToken ProjectViewModel::reviewToken(const SpokenWord& word) const
{
    return DraftReview(text_, spellChecker_).reviewToken(word, language_);
}

// Project loading and reset; speech model lifecycle

void ProjectViewModel::load(const std::filesystem::path& url, std::function<void()> done) { session_.load(url, std::move(done)); }
void ProjectViewModel::chooseInput() { session_.chooseInput(); }
void ProjectViewModel::reset() { session_.reset(); }
void ProjectViewModel::prepareForRegeneration() { session_.prepareForRegeneration(); }
// Recognised words count even when every draft has been deleted, since
// rebuildPreviewFromSettings() can make drafts from them again.
bool ProjectViewModel::wouldLoseWork() const { return isWorking_ || !subtitleDrafts_.empty() || !recognizedWords_.empty(); }
void ProjectViewModel::hideModelPreparationPopup() { session_.hideModelPreparationPopup(); }

void ProjectViewModel::createSubtitles() { pipeline_.createSubtitles(); }
void ProjectViewModel::cancelGeneration() { pipeline_.cancelGeneration(); }
void ProjectViewModel::generateFCPXMLD() { output_.generateFCPXMLD(); }
void ProjectViewModel::exportResult() { output_.exportResult(); }

void ProjectViewModel::refreshModelAvailability(std::function<void()> done) { speechModel_.refreshModelAvailability(std::move(done)); }
SpeechModelLifecycle::Engine ProjectViewModel::transcriptionEngine(const std::optional<std::filesystem::path>& modelFolder)
{
    return speechModel_.transcriptionEngine(modelFolder);
}
void ProjectViewModel::prepareSpeechModelAtLaunch(std::function<void()> done) { speechModel_.prepareSpeechModelAtLaunch(std::move(done)); }
void ProjectViewModel::markTranscriptionEnginePrepared(const std::string& key, const speech::ModelPreparationMetrics& metrics)
{
    speechModel_.markTranscriptionEnginePrepared(key, metrics);
}
void ProjectViewModel::completeModelPreparationPopup() { speechModel_.completeModelPreparationPopup(); }

std::optional<std::string> ProjectViewModel::spellCheckerLanguage() const
{
    // The spell checker is optional; without one there is no language to report.
    return spellChecker_ == nullptr ? std::nullopt : DraftReview::spellCheckerLanguage(language_, spellChecker_->availableLanguages());
}

int ProjectViewModel::uncertainWordCount() const { return subtitleDrafts_.uncertainWordCount(); }

std::size_t ProjectViewModel::draftWordCount() const { return subtitleDrafts_.wordCount(); }

void ProjectViewModel::setDraftText(const platform::UUID& id, const std::string& text) { DraftEditing(*this).setDraftText(id, text); }

// The draft already holds the new text when this is called, so the former text has to be passed
// in.
void ProjectViewModel::recordTextEdit(const platform::UUID& id, const std::string& oldText)
{
    DraftEditing(*this).recordTextEdit(id, oldText);
}

void ProjectViewModel::updateReviewTokensAfterEdit(const platform::UUID& id, const std::string& newText)
{
    DraftEditing(*this).updateReviewTokensAfterEdit(id, newText);
}

// Both lists have the same type, so swapped arguments would compile. Mind the order: old words
// first here, new words first in realignEditedWords().
std::vector<std::pair<std::size_t, std::size_t>> ProjectViewModel::longestCommonSubsequenceMatches(const std::vector<std::string>& oldWords,
                                                                                                   const std::vector<std::string>& newWords)
{
    return WordRealignment::longestCommonSubsequenceMatches(oldWords, newWords);
}

std::vector<SpokenWord> ProjectViewModel::realignEditedWords(const std::vector<std::string>& newWords,
                                                             const std::vector<SpokenWord>& oldWords,
                                                             const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                                                             double phraseStart, double phraseEnd)
{
    return WordRealignment::realignEditedWords(newWords, oldWords, matches, phraseStart, phraseEnd);
}

void ProjectViewModel::deleteDraft(const platform::UUID& id) { DraftEditing(*this).deleteDraft(id); }

void ProjectViewModel::selectDraft(const SubtitleDraft& draft, bool play) { DraftEditing(*this).selectDraft(draft, play); }

// Called from the preview's tick, so it runs repeatedly during playback and should stay cheap.
void ProjectViewModel::syncSelectionToPlayback(double seconds) { DraftEditing(*this).syncSelectionToPlayback(seconds); }

// The history lives in the model's undoStack_ and redoStack_; the DraftEditing object lasts for
// this call only.
void ProjectViewModel::undo() { DraftEditing(*this).undo(); }

void ProjectViewModel::redo() { DraftEditing(*this).redo(); }

// Final Cut Pro pasteboard

void ProjectViewModel::loadPasteboardTemplates() { FinalCutPasteboardCopy(*this).loadTemplates(); }

bool ProjectViewModel::supportsNativeClipboardForSelectedStyle() const { return FinalCutPasteboardCopy::supportsSelectedStyle(*this); }

void ProjectViewModel::copyTitlesForFinalCut() { FinalCutPasteboardCopy(*this).copy(); }

void ProjectViewModel::inspectFinalCutClipboard() { PasteboardInspection(*this).inspect(); }

// Each call builds a new PasteboardInspection, so a finding of inspect() is available here only if
// it was stored outside that object.
void ProjectViewModel::openClipboardDiagnostics() { PasteboardInspection(*this).openDiagnostics(); }

} // namespace velmora::app
