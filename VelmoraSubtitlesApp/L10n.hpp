#pragma once

#include "VelmoraSpeech/ModelPreparationStatus.hpp"
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"

#include <array>
#include <exception>
#include <span>
#include <string>
#include <string_view>

// Localisation with the Russian text as key: lookups in the main string table
// (StringTable::main()), formatting under the locale of the interface
// language (LanguageSupport::selected()), one user-facing sentence per error
// and the localised status texts of the speech engine. Stateless; any thread.
namespace velmora::app::L10n {

// The key's text in the main string table, or the key itself.
[[nodiscard]] std::string localized(std::string_view key);

// The key looked up, then filled with the arguments (see formatPrintf) in the
// locale "en" when the interface language is English, else "ru".
[[nodiscard]] std::string formatArguments(std::string_view key, std::span<const FormatArgument> arguments);

template <class... Arguments>
[[nodiscard]] std::string format(std::string_view key, const Arguments&... arguments)
{
    const std::array<FormatArgument, sizeof...(Arguments)> filled{FormatArgument(arguments)...};
    return formatArguments(key, filled);
}

// The one sentence shown for a failure: a message of its own for each case of
// the application's and the timeline core's error types, the error's what()
// for any other.
[[nodiscard]] std::string error(const std::exception& error);

// The text of a step of the speech adaptor's model preparation in the
// interface language: its template looked up and filled with the model name.
[[nodiscard]] std::string engineStatus(const speech::ModelPreparationStatus& status);

} // namespace velmora::app::L10n
