#pragma once

#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraSpeech/WhisperLanguage.hpp"
#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/Project/FontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/SubtitleSettings.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::app {

// The subtitle settings in the settings store: their keys, the migration of
// older versions, the repaired read-back at start, the write-through of each
// assignment and the values derived from them. Main thread only.
//
// Every store write rewrites the settings file atomically (with two fsyncs),
// which costs milliseconds; a slider sends a value per step. So writes are
// coalesced: each assignment is recorded at once and reaches the store after
// `writeDelay` of quiet (or at flush(), which destruction calls), the last
// value of each key winning. A delay of zero writes at once.
class ProjectSettings {
public:
    static constexpr std::int64_t currentVersion = 4;
    static constexpr std::string_view versionKey = "subtitleSettingsVersion";
    static constexpr std::string_view languageKey = "subtitleLanguage";
    static constexpr std::string_view favoriteLanguagesKey = "subtitleFavoriteLanguages";
    static constexpr std::string_view maxLinesKey = "subtitleMaxLines";
    static constexpr std::string_view maxCharsKey = "subtitleMaxChars";
    static constexpr std::string_view splitModeKey = "subtitleSplitMode";
    static constexpr std::string_view titleStyleKey = "subtitleTitleStyle";
    static constexpr std::string_view karaokeFontNameKey = "karaokeFontName";
    static constexpr std::string_view karaokeFontSizeKey = "karaokeFontSize";
    static constexpr std::string_view karaokeHorizontalPaddingKey = "karaokeHorizontalPadding";
    static constexpr std::string_view karaokeVerticalPaddingKey = "karaokeVerticalPadding";
    static constexpr std::string_view karaokeTransitionFramesKey = "karaokeTransitionFrames";
    static constexpr std::string_view legacyWhisperModelKey = "whisperModel";

    // The font of the basic and focus-blur styles, and the size it is checked at.
    static constexpr std::string_view basicFontName = "Gill Sans";
    static constexpr double basicFontSize = 84;
    // The karaoke style's fonts, offered where installed.
    static constexpr std::array<std::string_view, 5> karaokeFontCandidates = {"Gill Sans", "Helvetica", "Arial", "Avenir Next",
                                                                              "SF Pro Display"};

    ProjectSettings(std::shared_ptr<SettingsStore> store, Clock& clock, std::chrono::milliseconds writeDelay);
    ~ProjectSettings();
    ProjectSettings(const ProjectSettings&) = delete;
    ProjectSettings& operator=(const ProjectSettings&) = delete;

    // Raises "subtitleSettingsVersion" step by step to 4.
    void migrate();
    // The stored values with the repairs and clamps, after migrate(); removes
    // "whisperModel". `knownCodes`: the codes of the offered languages.
    [[nodiscard]] SubtitleSettings load(const std::set<std::string>& knownCodes);

    void write(std::string_view key, int value);
    void write(std::string_view key, const std::string& value);
    // Stored as the list of codes sorted ascending.
    void write(std::string_view key, const std::set<std::string>& codes);
    // Hands every recorded assignment to the store now.
    void flush();

    [[nodiscard]] SettingsStore& store() noexcept { return *store_; }

    // The favourites in picker order: Russian, English, then the others in
    // the order of `available` (which is the file-browser order of names).
    [[nodiscard]] static std::vector<speech::WhisperLanguage> favoriteLanguages(const std::vector<speech::WhisperLanguage>& available,
                                                                                const std::set<std::string>& codes);
    [[nodiscard]] static KaraokeGradientSettings karaokeSettings(const SubtitleSettings& settings);
    // The candidates that are installed, in their fixed order.
    [[nodiscard]] static std::vector<std::string> availableKaraokeFonts(const FontCatalog& fonts);
    // The karaoke font and size for "karaokeGradient", the basic font otherwise.
    [[nodiscard]] static std::pair<std::string, double> selectedStyledFont(const SubtitleSettings& settings);

private:
    using Value = std::variant<std::int64_t, std::string, std::vector<std::string>>;

    void record(std::string_view key, Value value);

    std::shared_ptr<SettingsStore> store_;
    Clock& clock_;
    std::chrono::milliseconds writeDelay_;
    std::map<std::string, Value, std::less<>> pending_;
    Timer flushTimer_;
};

} // namespace velmora::app
