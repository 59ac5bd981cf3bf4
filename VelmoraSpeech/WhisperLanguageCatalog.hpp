#pragma once

#include <set>
#include <string>
#include <vector>

#include "VelmoraSpeech/WhisperLanguage.hpp"

// The languages the engine can be told to recognise, named in a locale.
// Stateless; any thread may call it.
namespace velmora::speech::WhisperLanguageCatalog {

// Stands for automatic language detection; never in the list.
inline const std::string automaticCode = "auto";

// The engine's language codes.
[[nodiscard]] const std::set<std::string>& codes();

// One entry per engine language code, named in `locale` (an ICU locale id
// such as "ru" or "en") and sorted as a file browser sorts names.
[[nodiscard]] std::vector<WhisperLanguage> languages(const std::string& locale);

// The name of `code` in `locale`; the code in upper case when the list has none.
[[nodiscard]] std::string displayName(const std::string& code, const std::string& locale);

} // namespace velmora::speech::WhisperLanguageCatalog
