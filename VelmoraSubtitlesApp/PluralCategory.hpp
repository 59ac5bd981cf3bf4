#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"

#include <cstdint>
#include <string>

namespace velmora::app {

// The plural category of a count under the language's CLDR rules, as ICU
// names it: "one", "few", "many", "other" for Russian, "one", "other" for
// English. Any thread.
[[nodiscard]] std::string pluralCategory(AppLanguage language, std::int64_t count);

} // namespace velmora::app
