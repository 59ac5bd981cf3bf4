/*
 * Keeps the subtitle settings in a key-value store. migrate() has to run before load(), which has
 * no fallback for the line count and line length that migration writes. The write() overloads all
 * pass through record(), which holds the newest value of each key in pending_ until flush() hands
 * them to the store. load() reads the store alone, so it does not see values still pending. The
 * remaining functions derive fonts, favourites and karaoke parameters from values given to them.
 */
#include "VelmoraSubtitlesApp/Project/ProjectSettings.hpp"

#include "VelmoraSpeech/WhisperLanguageCatalog.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora::app {
namespace {

// Clamps in 64 bits before narrowing: a stored 4294967297 becomes the upper bound instead of
// wrapping to 1.
int clamped(std::int64_t value, int low, int high) { return static_cast<int>(std::clamp<std::int64_t>(value, low, high)); }

const std::vector<std::string> defaultFavorites = {"en", "ru"};

} // namespace

ProjectSettings::ProjectSettings(std::shared_ptr<SettingsStore> store, Clock& clock, std::chrono::milliseconds writeDelay)
    : store_(std::move(store)),
      clock_(clock),
      writeDelay_(writeDelay)
{
}

// Values still waiting for the delay are written here, and flush() cancels the timer whose
// callback holds this object.
ProjectSettings::~ProjectSettings() { flush(); }

// Each step reads the version again, so a store at version 1 passes through all three and one at
// version 3 only through the last. A step raises the version after its values are set, so one cut
// short in between is repeated at the next run.
void ProjectSettings::migrate()
{
    auto& store = *store_;
    const std::string& automatic = speech::WhisperLanguageCatalog::automaticCode;
    if (store.integer(versionKey) < 2) {
        store.setString(languageKey, automatic);
        store.setInteger(maxLinesKey, 1);
        store.setInteger(maxCharsKey, 42);
        store.setString(splitModeKey, "phrases");
        store.setInteger(versionKey, 2);
    }
    if (store.integer(versionKey) < 3) {
        store.setString(titleStyleKey, "plain");
        store.setInteger(versionKey, 3);
    }
    if (store.integer(versionKey) < 4) {
        if (store.string(languageKey) == "ru") {
            store.setString(languageKey, automatic);
        }
        if (!store.stringArray(favoriteLanguagesKey)) {
            store.setStringArray(favoriteLanguagesKey, defaultFavorites);
        }
        store.setInteger(versionKey, currentVersion);
    }
}

SubtitleSettings ProjectSettings::load(const std::set<std::string>& knownCodes)
{
    const auto& store = *store_;
    const std::string& automatic = speech::WhisperLanguageCatalog::automaticCode;
    SubtitleSettings settings;
    settings.language = store.string(languageKey).value_or(automatic);
    // An unknown code is replaced only in the returned settings; the stored one stays.
    if (settings.language != automatic && !knownCodes.contains(settings.language)) {
        settings.language = automatic;
    }
    // Unknown codes are dropped one by one. A stored list with no known code gives an empty set;
    // the defaults apply only when no list is stored.
    if (auto stored = store.stringArray(favoriteLanguagesKey)) {
        for (auto& code : *stored) {
            if (knownCodes.contains(code)) {
                settings.favoriteLanguageCodes.insert(std::move(code));
            }
        }
    } else {
        settings.favoriteLanguageCodes = {"ru", "en"};
    }
    store_->removeObject(legacyWhisperModelKey);
    // Out-of-range numbers move to the nearest bound: 0 lines becomes 1, and 200 characters
    // becomes 80.
    settings.maxLines = clamped(store.integer(maxLinesKey), 1, 4);
    settings.maxCharsPerLine = clamped(store.integer(maxCharsKey), 8, 80);
    settings.splitMode = store.string(splitModeKey).value_or("phrases");
    settings.titleStyle = store.string(titleStyleKey).value_or("plain");
    settings.karaokeFontName = store.string(karaokeFontNameKey).value_or(std::string(basicFontName));
    // Presence is asked separately because 0 can be a real choice: a stored padding of 0 stays 0,
    // while a missing horizontal padding becomes 18.
    const auto stored = [&store](std::string_view key, int fallback, int low, int high) {
        return store.hasValue(key) ? clamped(store.integer(key), low, high) : fallback;
    };
    settings.karaokeFontSize = stored(karaokeFontSizeKey, 84, 24, 180);
    settings.karaokeHorizontalPadding = stored(karaokeHorizontalPaddingKey, 18, 0, 80);
    settings.karaokeVerticalPadding = stored(karaokeVerticalPaddingKey, 10, 0, 60);
    settings.karaokeTransitionFrames = stored(karaokeTransitionFramesKey, 4, 1, 12);
    return settings;
}

void ProjectSettings::write(std::string_view key, int value) { record(key, std::int64_t{value}); }

void ProjectSettings::write(std::string_view key, const std::string& value) { record(key, value); }

void ProjectSettings::write(std::string_view key, const std::set<std::string>& codes)
{
    // The set iterates in sorted order, so the stored list is sorted and free of duplicates.
    record(key, std::vector<std::string>(codes.begin(), codes.end()));
}

// A later value for the same key replaces the waiting one: sizes 84, 90 and 96 set within the
// delay reach the store as a single write of 96. With a delay of zero or less, each value is
// written at once.
void ProjectSettings::record(std::string_view key, Value value)
{
    if (auto found = pending_.find(key); found != pending_.end()) {
        found->second = std::move(value);
    } else {
        pending_.emplace(std::string(key), std::move(value));
    }
    if (writeDelay_.count() <= 0) {
        flush();
        return;
    }
    // Restarted by every assignment: a drag is written once it pauses.
    flushTimer_.cancel();
    flushTimer_ = clock_.singleShot(writeDelay_, [this] { flush(); });
}

void ProjectSettings::flush()
{
    flushTimer_.cancel();
    // pending_ is emptied before the store is called, so a value recorded during these writes
    // would go into a fresh map and not disturb the one being iterated.
    auto pending = std::exchange(pending_, {});
    for (const auto& [key, value] : pending) {
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            store_->setInteger(key, *number);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            store_->setString(key, *text);
        } else {
            store_->setStringArray(key, std::get<std::vector<std::string>>(value));
        }
    }
}

// Russian comes first, English second, and the rest keep the order of the available list, which
// the stable sort preserves: de, en, fr, ru becomes ru, en, de, fr. Codes without an available
// language are left out.
std::vector<speech::WhisperLanguage> ProjectSettings::favoriteLanguages(const std::vector<speech::WhisperLanguage>& available,
                                                                        const std::set<std::string>& codes)
{
    std::vector<speech::WhisperLanguage> favorites;
    for (const auto& language : available) {
        if (codes.contains(language.code)) {
            favorites.push_back(language);
        }
    }
    const auto rank = [](const speech::WhisperLanguage& language) { return language.code == "ru" ? 0 : language.code == "en" ? 1 : 2; };
    std::ranges::stable_sort(favorites, {}, rank);
    return favorites;
}

KaraokeGradientSettings ProjectSettings::karaokeSettings(const SubtitleSettings& settings)
{
    // The last two arguments are fixed here; no stored setting changes them.
    return KaraokeGradientSettings(settings.karaokeFontName, settings.karaokeFontSize, settings.karaokeHorizontalPadding,
                                   settings.karaokeVerticalPadding, settings.karaokeTransitionFrames, 1.6, 0.892);
}

// Keeps the candidates' order and returns an empty list when none of them is installed.
std::vector<std::string> ProjectSettings::availableKaraokeFonts(const FontCatalog& fonts)
{
    std::vector<std::string> available;
    for (const auto name : karaokeFontCandidates) {
        if (fonts.hasFont(std::string(name), basicFontSize)) {
            available.emplace_back(name);
        }
    }
    return available;
}

// Only the karaoke style uses the chosen font and size; any other style gets the basic font,
// whatever karaoke font is set.
std::pair<std::string, double> ProjectSettings::selectedStyledFont(const SubtitleSettings& settings)
{
    if (settings.titleStyle == "karaokeGradient") {
        return {settings.karaokeFontName, static_cast<double>(settings.karaokeFontSize)};
    }
    return {std::string(basicFontName), basicFontSize};
}

} // namespace velmora::app
