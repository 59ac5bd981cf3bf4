#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::app {

// Localisation with the Russian text as key: lookups in the string table
// chosen at start (or when the first start's language choice replaced it),
// formatting under the locale of the interface language stored in the
// settings (read at each call). Any thread.
class Localizer {
public:
    Localizer(std::shared_ptr<const StringTable> table, std::shared_ptr<const SettingsStore> settings);

    // The key's text in the string table, or the key itself.
    [[nodiscard]] std::string localized(std::string_view key) const;

    // The key looked up, then filled with the arguments (see formatPrintf) in
    // the locale "en" when the interface language is English, else "ru".
    [[nodiscard]] std::string formatArguments(std::string_view key, std::span<const FormatArgument> arguments) const;

    template <class... Arguments>
    [[nodiscard]] std::string format(std::string_view key, const Arguments&... arguments) const
    {
        const std::array<FormatArgument, sizeof...(Arguments)> filled{FormatArgument(arguments)...};
        return formatArguments(key, filled);
    }

    // A counted text's Russian forms: for 1, 21, …; for 2–4, 22–24, …; for
    // 0, 5–20, 25–30, …. The last is the key of its plural entry in the
    // string table. Each form takes the count as its first argument.
    struct RussianForms {
        std::string_view one;
        std::string_view few;
        std::string_view many;
    };

    // The form that the count takes in the interface language, filled with
    // the count and then the other arguments, as format() fills.
    template <class... Arguments>
    [[nodiscard]] std::string plural(std::int64_t count, const RussianForms& forms, const Arguments&... arguments) const
    {
        const std::array<FormatArgument, sizeof...(Arguments) + 1> filled{FormatArgument(count), FormatArgument(arguments)...};
        return pluralArguments(count, forms, filled);
    }

    // The same in Russian whatever the interface language: the log's lines.
    template <class... Arguments>
    [[nodiscard]] static std::string russianPlural(std::int64_t count, const RussianForms& forms, const Arguments&... arguments)
    {
        const std::array<FormatArgument, sizeof...(Arguments) + 1> filled{FormatArgument(count), FormatArgument(arguments)...};
        return formatPrintf(russianForm(count, forms), filled, rawValue(AppLanguage::russian));
    }

    // The interface language stored in the settings.
    [[nodiscard]] AppLanguage language() const;

    // Looks texts up in `table` from now on; for the first start, before the
    // first window made with the new language.
    void replaceTable(std::shared_ptr<const StringTable> table);

private:
    [[nodiscard]] static std::string_view russianForm(std::int64_t count, const RussianForms& forms);
    [[nodiscard]] std::string pluralArguments(std::int64_t count, const RussianForms& forms,
                                              std::span<const FormatArgument> arguments) const;

    // Atomic: a worker may look a text up while the main thread replaces it.
    std::atomic<std::shared_ptr<const StringTable>> table_;
    std::shared_ptr<const SettingsStore> settings_;
};

} // namespace velmora::app
