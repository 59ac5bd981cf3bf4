#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::app {

// Localisation with the Russian text as key: lookups in the string table
// chosen at start, formatting under the locale of the interface language
// stored in the settings (read at each call, so a change applies to numbers
// at once and to texts at the next start). Any thread.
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

    // The interface language stored in the settings.
    [[nodiscard]] AppLanguage language() const;

private:
    std::shared_ptr<const StringTable> table_;
    std::shared_ptr<const SettingsStore> settings_;
};

} // namespace velmora::app
