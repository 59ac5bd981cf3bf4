#pragma once

#include "VelmoraSubtitlesApp/Project/ObservedField.hpp"

#include <QObject>

// moc 6.4 cannot parse the C++20 concept headers some of these include, and
// it needs none of them: only the field macros above.
#ifndef Q_MOC_RUN
#include "Platform/Foundation/UUID.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraCore/TimelineSpan.hpp"
#include "VelmoraCore/TimelineSummary.hpp"
#include "VelmoraSpeech/DiscoveredWhisperModel.hpp"
#include "VelmoraSpeech/TranscriptionEngine.hpp"
#include "VelmoraSpeech/WhisperLanguage.hpp"
#include "VelmoraSpeech/WhisperLanguageCatalog.hpp"
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"
#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/Project/DraftList.hpp"
#include "VelmoraSubtitlesApp/Project/EditorStage.hpp"
#include "VelmoraSubtitlesApp/Project/FCPXMLDOutput.hpp"
#include "VelmoraSubtitlesApp/Project/GenerationPipeline.hpp"
#include "VelmoraSubtitlesApp/Project/PasteboardTemplates.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectSession.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectSettings.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModelServices.hpp"
#include "VelmoraSubtitlesApp/Project/SessionLog.hpp"
#include "VelmoraSubtitlesApp/Project/SpeechModelLifecycle.hpp"
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"
#include "VelmoraSubtitlesApp/Project/WorkerTasks.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#endif

namespace velmora::app {

// The one model of the open project, read and changed by the editor window
// and the drop panel; the window controller creates it once and wires its
// five window callbacks. A facade: the fields live here, in the order of the
// table below, and the operations are done by its parts (settings and
// session log so far; session, generation, drafts and history, output to come).
//
// Every field and operation belongs to the model's thread (the main thread).
// Work that must not block it runs through tasks() and comes back through
// mainThread() before it writes a field.
class ProjectViewModel final : public QObject {
    Q_OBJECT

public:
    using FileLocation = std::optional<std::filesystem::path>;
    using DraftID = std::optional<platform::UUID>;
    // Undo and redo steps, oldest first: copies of the list, sharing its drafts.
    using DraftSnapshots = std::vector<DraftList>;
    using TimePoint = Clock::TimePoint;
    // Absent (empty) callbacks are skipped.
    using WindowCallback = std::function<void()>;
    // The document, and what to call once it is taken (not when the user
    // declines it).
    using DocumentCallback = std::function<void(const std::filesystem::path&, const std::function<void()>& taken)>;

    // Creation: the fields' initial values, the settings migrated and read
    // back, the preview's tick, the two start lines of the log, the pasteboard
    // templates. Starts no task and calls no callback.
    explicit ProjectViewModel(ProjectViewModelServices services, QObject* parent = nullptr);
    // Hands the last settings to the store.
    ~ProjectViewModel() override;

    // One field a line, in the model's order.
    // clang-format off
    //                         type                  field                        Name                          notify / settings key          initial value
    VELMORA_OBSERVED          (FileLocation,         inputURL,                    InputURL,                     onChange)
    VELMORA_OBSERVED          (FileLocation,         outputURL,                   OutputURL,                    onChange)
    VELMORA_OBSERVED          (std::optional<TimelineSummary>, summary,           Summary,                      always)
    VELMORA_OBSERVED          (std::string,          status,                      Status,                       onChange)
    // Every failure is news, also one that repeats the message still shown.
    VELMORA_OBSERVED_SETTABLE (std::optional<std::string>, errorMessage,          ErrorMessage,                 always)
    VELMORA_OBSERVED          (bool,                 isWorking,                   IsWorking,                    onChange,                      false)
    // A project is being read: from a load's start until it is applied, refused, taken over or reset.
    VELMORA_OBSERVED          (bool,                 isLoading,                   IsLoading,                    onChange,                      false)
    VELMORA_OBSERVED          (double,               progress,                    Progress,                     onChange,                      0.0)
    VELMORA_OBSERVED          (std::vector<std::string>, logLines,                LogLines,                     onChange)
    VELMORA_OBSERVED_SETTABLE (bool,                 showResultPopup,             ShowResultPopup,              onChange,                      false)
    VELMORA_OBSERVED_SETTABLE (DraftID,              editingDraftID,              EditingDraftID,               onChange)
    VELMORA_SETTING           (std::string,          language,                    Language,                     ProjectSettings::languageKey,  speech::WhisperLanguageCatalog::automaticCode)
public:
    // The recognition languages of the picker, named in the interface language. Named on
    // first use: the names and their order cost more than the rest of the model's start.
    [[nodiscard]] const std::vector<speech::WhisperLanguage>& availableLanguages() const;
private:
    mutable std::optional<std::vector<speech::WhisperLanguage>> availableLanguages_;
    VELMORA_SETTING           (std::set<std::string>, favoriteLanguageCodes,      FavoriteLanguageCodes,        ProjectSettings::favoriteLanguagesKey, "ru", "en")
public:
    // The one speech model the application uses.
    [[nodiscard]] const std::string& whisperModel() const noexcept { return whisperModel_; }
private:
    const std::string whisperModel_ = "small";
    VELMORA_SETTING           (int,                  maxLines,                    MaxLines,                     ProjectSettings::maxLinesKey,  1)
    VELMORA_SETTING           (int,                  maxCharsPerLine,             MaxCharsPerLine,              ProjectSettings::maxCharsKey,  42)
    VELMORA_SETTING           (std::string,          splitMode,                   SplitMode,                    ProjectSettings::splitModeKey, "phrases")
    VELMORA_SETTING           (std::string,          titleStyle,                  TitleStyle,                   ProjectSettings::titleStyleKey, "plain")
    VELMORA_SETTING           (std::string,          karaokeFontName,             KaraokeFontName,              ProjectSettings::karaokeFontNameKey, "Gill Sans")
    VELMORA_SETTING           (int,                  karaokeFontSize,             KaraokeFontSize,              ProjectSettings::karaokeFontSizeKey, 84)
    VELMORA_SETTING           (int,                  karaokeHorizontalPadding,    KaraokeHorizontalPadding,     ProjectSettings::karaokeHorizontalPaddingKey, 18)
    VELMORA_SETTING           (int,                  karaokeVerticalPadding,      KaraokeVerticalPadding,       ProjectSettings::karaokeVerticalPaddingKey, 10)
    VELMORA_SETTING           (int,                  karaokeTransitionFrames,     KaraokeTransitionFrames,      ProjectSettings::karaokeTransitionFramesKey, 4)
    VELMORA_OBSERVED          (double,               sequenceFrameDuration,       SequenceFrameDuration,        onChange,                      1.0 / 30.0)
    VELMORA_OBSERVED_SETTABLE (bool,                 showOnlyUncertain,           ShowOnlyUncertain,            onChange,                      false)
    VELMORA_OBSERVED          (std::string,          modelAvailability,           ModelAvailability,            onChange)
    VELMORA_OBSERVED          (std::string,          estimatedTime,               EstimatedTime,                onChange)
    VELMORA_OBSERVED_SETTABLE (DraftList,            subtitleDrafts,              SubtitleDrafts,               always)
    VELMORA_OBSERVED          (std::vector<SpokenWord>, recognizedWords,          RecognizedWords,              onChange)
    VELMORA_OBSERVED          (int,                  transcriptionWordCount,      TranscriptionWordCount,       onChange,                      0)
    VELMORA_OBSERVED_SETTABLE (std::string,          outputDiagnostic,            OutputDiagnostic,             onChange)
    VELMORA_OBSERVED_SETTABLE (bool,                 titlesCopied,                TitlesCopied,                 onChange,                      false)
    VELMORA_OBSERVED          (std::string,          clipboardReport,             ClipboardReport,              onChange)
    VELMORA_OBSERVED_SETTABLE (FileLocation,         lastClipboardDirectory,      LastClipboardDirectory,       onChange)
    VELMORA_OBSERVED          (int,                  nativeClipboardCapacity,     NativeClipboardCapacity,      onChange,                      0)
    VELMORA_OBSERVED          (bool,                 basicClipboardTemplateReady, BasicClipboardTemplateReady,  onChange,                      false)
    VELMORA_OBSERVED          (bool,                 focusClipboardTemplateReady, FocusClipboardTemplateReady,  onChange,                      false)
    VELMORA_OBSERVED          (bool,                 karaokeClipboardTemplateReady, KaraokeClipboardTemplateReady, onChange,                   false)
    VELMORA_OBSERVED          (bool,                 showModelPreparationPopup,   ShowModelPreparationPopup,    onChange,                      false)
    VELMORA_OBSERVED          (std::string,          modelPreparationStatus,      ModelPreparationStatus,       onChange)
    VELMORA_OBSERVED          (TimePoint,            modelPreparationStartedAt,   ModelPreparationStartedAt,    onChange)
    VELMORA_OBSERVED          (bool,                 modelPreparationPopupDismissed, ModelPreparationPopupDismissed, onChange,                 false)
    VELMORA_OBSERVED          (EditorStage,          editorStage,                 EditorStage,                  onChange,                      EditorStage::settings)
    VELMORA_OBSERVED_SETTABLE (DraftID,              selectedDraftID,             SelectedDraftID,              onChange)
public:
    // The player, waveform and playhead of the loaded timeline.
    [[nodiscard]] TimelinePreviewController& preview() noexcept { return *preview_; }
private:
    const std::unique_ptr<TimelinePreviewController> preview_;
    VELMORA_OBSERVED          (bool,                 basicFontAvailable,          BasicFontAvailable,           onChange,                      false)
    VELMORA_OBSERVED          (DraftSnapshots,       undoStack,                   UndoStack,                    always)
    VELMORA_OBSERVED          (DraftSnapshots,       redoStack,                   RedoStack,                    always)
    VELMORA_OBSERVED          (DraftID,              lastEditDraftID,             LastEditDraftID,              onChange)
    VELMORA_OBSERVED          (TimePoint,            lastEditAt,                  LastEditAt,                   onChange,                      TimePoint::min())
    VELMORA_OBSERVED_SETTABLE (WindowCallback,       onProjectLoaded,             OnProjectLoaded,              always)
    VELMORA_OBSERVED_SETTABLE (WindowCallback,       onReset,                     OnReset,                      always)
    VELMORA_OBSERVED_SETTABLE (WindowCallback,       onWorkspaceExpansion,        OnWorkspaceExpansion,         always)
    VELMORA_OBSERVED_SETTABLE (WindowCallback,       onWorkspaceCollapse,         OnWorkspaceCollapse,          always)
    VELMORA_OBSERVED_SETTABLE (WindowCallback,       onShowAbout,                 OnShowAbout,                  always)
    // The chooser's answer; absent: loaded at once.
    VELMORA_OBSERVED_SETTABLE (DocumentCallback,     onDocumentChosen,            OnDocumentChosen,             always)
    // clang-format on
    // Internal: no window reads these.
    // The tasks of the open project, which load and reset cancel: their
    // results belong to the project they started in. The export's runs from
    // its dialog to the copy's end.
    std::optional<TaskHandle> generationTask_;
    std::optional<TaskHandle> bundleTask_;
    std::optional<TaskHandle> exportTask_;
    // Counts the drafts' changes (each subtitleDraftsChanged or
    // subtitleDraftEdited), so that a job
    // that took the drafts can tell whether they are still those.
    std::uint64_t draftsRevision_ = 0;
    std::map<std::string, speech::DiscoveredWhisperModel> discoveredModels_;
    std::shared_ptr<speech::TranscriptionEngine> cachedTranscriptionEngine_;
    std::optional<std::string> cachedTranscriptionEngineKey_;
    std::optional<std::string> preparedTranscriptionEngineKey_;
    std::optional<TaskHandle> backgroundModelPreparationTask_;
    std::optional<Timer> modelPreparationWatchdogTask_;
    // The log's "HH:mm:ss" formatter with the file it appends to.
    SessionLog sessionLog_;

public:
    // Settings: values derived from them, and their operations.
    [[nodiscard]] std::vector<speech::WhisperLanguage> favoriteLanguages() const;
    void toggleFavoriteLanguage(const std::string& code);
    [[nodiscard]] KaraokeGradientSettings karaokeSettings() const;
    [[nodiscard]] std::vector<std::string> availableKaraokeFonts() const;
    [[nodiscard]] bool selectedStyledFontAvailable() const;
    [[nodiscard]] std::string selectedStyledFontStatus() const;
    // Whether a font manager is installed: only then is one offered.
    [[nodiscard]] bool fontManagerAvailable() const;
    // Starts the font manager; says through errorMessage when it cannot.
    void openFontBook();
    // Re-splits the recognised words after a change of the split settings.
    void rebuildPreviewFromSettings();
    // Hands assigned settings to the store now instead of after the quiet time.
    void flushSettings();

    // Session log.
    void log(const std::string& text);
    // The in-memory lines, joined by line feeds, as the clipboard's text.
    void copyLog();
    // Shows the log file (its folder while it does not exist) in the file manager.
    void openLogFile();
    // Shows the file selected in the file manager, else its folder; says
    // through errorMessage when neither could be shown.
    void revealFile(const std::filesystem::path& file);

    // Drafts, review and editing (DraftReview, DraftEditing).
    // Flagged words over all drafts, as they are now (the list keeps the count).
    [[nodiscard]] int uncertainWordCount() const;
    // The words of all drafts, as they are now.
    [[nodiscard]] std::size_t draftWordCount() const;
    // A text change in the editor: the field writes the draft's text, then
    // the editor records it with the text before the change, then has the
    // tokens and words follow the new one.
    void setDraftText(const platform::UUID& id, const std::string& text);
    void recordTextEdit(const platform::UUID& id, const std::string& oldText);
    void updateReviewTokensAfterEdit(const platform::UUID& id, const std::string& newText);
    [[nodiscard]] static std::vector<std::pair<std::size_t, std::size_t>>
    longestCommonSubsequenceMatches(const std::vector<std::string>& oldWords, const std::vector<std::string>& newWords);
    [[nodiscard]] static std::vector<SpokenWord> realignEditedWords(const std::vector<std::string>& newWords,
                                                                    const std::vector<SpokenWord>& oldWords,
                                                                    const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                                                                    double phraseStart, double phraseEnd);
    void deleteDraft(const platform::UUID& id);
    // Selects the draft and seeks to its start, or plays its span.
    void selectDraft(const SubtitleDraft& draft, bool play);
    void undo();
    void redo();
    // One draft's text, tokens or words changed in place (same id, same span,
    // same position): the views redo that draft only. Every other change of
    // the list notifies through subtitleDraftsChanged.
    Q_SIGNAL void subtitleDraftEdited(std::size_t index);

    // For the model's parts.
    [[nodiscard]] Clock& clock() noexcept { return clock_; }
    [[nodiscard]] MainThreadQueue& mainThread() noexcept { return mainThread_; }
    [[nodiscard]] WorkerTasks& tasks() noexcept { return tasks_; }
    [[nodiscard]] const Localizer& text() const noexcept { return text_; }

private:
    friend struct ProjectViewModelTestAccess;

    [[nodiscard]] SubtitleSettings currentSettings() const;
    void applySettings(const SubtitleSettings& settings);
    void appendLogLine(std::string line);
    // Calls the callback when one is set.
    static void call(const WindowCallback& callback);

    // Drafts and history operations the settings rely on.
    void registerUndoSnapshot();
    [[nodiscard]] std::vector<SubtitlePhrase> splitRecognizedWords() const;
    [[nodiscard]] SubtitleDraft makeDraft(const SubtitlePhrase& phrase) const;
    // One draft per phrase, at the times the titles will show them; logs how
    // many phrases that changed.
    [[nodiscard]] std::vector<SubtitleDraft> makeDrafts(const std::vector<SubtitlePhrase>& phrases);
    // The project's clips and frame as the titles are placed on them; no
    // clips when the project is closed or its clip times cannot be read.
    std::vector<TimelineSpan> titleClips_;
    std::optional<RationalTime> titleFrame_;
    // The playhead moved: the selection follows it (with the editing operations).
    void syncSelectionToPlayback(double seconds);
    [[nodiscard]] WordReviewToken reviewToken(const SpokenWord& word) const;
    [[nodiscard]] std::optional<std::string> spellCheckerLanguage() const;
    friend class DraftEditing;
    SpellChecker* spellChecker_;

    // Creation step: the pasteboard templates of the four styles.
    void loadPasteboardTemplates();

    const Localizer& text_;
    Clock& clock_;
    Pasteboard& pasteboard_;
    DesktopServices& desktop_;
    const FontCatalog& fonts_;

public:
    // Final Cut Pro pasteboard: the copy of the drafts as titles, the
    // clipboard's inspection and the capture of templates.
    [[nodiscard]] bool supportsNativeClipboardForSelectedStyle() const;
    void copyTitlesForFinalCut();
    void inspectFinalCutClipboard();
    void openClipboardDiagnostics();

private:
    friend class FinalCutPasteboardCopy;
    friend class PasteboardInspection;
    PasteboardTemplates pasteboardTemplates_;
    std::shared_ptr<SettingsStore> pasteboardDefaults_;
    AnalyticsClient* analytics_;

    ProjectSettings settings_;

public:
    // Project loading and reset (ProjectSession). The project is read on a
    // worker; `done` runs on the main thread once the load has ended.
    void load(const std::filesystem::path& url, std::function<void()> done = {});
    void chooseInput();
    void reset();
    void prepareForRegeneration();
    // Whether forgetting the project now (another load, a reset, quitting)
    // would lose what the user made or runs: drafts, recognised words, work.
    [[nodiscard]] bool wouldLoseWork() const;
    void hideModelPreparationPopup();

    // Generation (steps 1 to 5) and the FCPXMLD output (steps 6 and 7).
    // The create command; does nothing without a project or while working.
    void createSubtitles();
    void cancelGeneration();
    // Writes the bundle of the drafts' titles; then the result popup shows.
    void generateFCPXMLD();
    // Copies the written bundle where the user chooses (a save dialog): one
    // export at a time, never beside other work, and only a bundle still
    // current when the dialog answers.
    void exportResult();

    // Speech model lifecycle (SpeechModelLifecycle). `done` runs on the main
    // thread when the operation has finished (not if the model is gone first).
    void refreshModelAvailability(std::function<void()> done = {});
    SpeechModelLifecycle::Engine transcriptionEngine(const std::optional<std::filesystem::path>& modelFolder);
    void prepareSpeechModelAtLaunch(std::function<void()> done = {});
    void markTranscriptionEnginePrepared(const std::string& key, const speech::ModelPreparationMetrics& metrics);
    void completeModelPreparationPopup();

private:
    friend class ProjectSession;
    friend class SpeechModelLifecycle;
    friend class GenerationPipeline;
    friend class FCPXMLDOutput;
    friend struct ProjectLifecycleTestAccess;
    SpeechModelLifecycle speechModel_;
    ProjectSession session_;
    GenerationPipeline pipeline_;
    FCPXMLDOutput output_;

    MainThreadQueue mainThread_;
    // Last: its destruction waits for the workers while the fields and the
    // queue still exist.
    WorkerTasks tasks_;
};

} // namespace velmora::app
