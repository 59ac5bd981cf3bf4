#pragma once

#include <string>

namespace velmora::app {

// The duration text of log and status lines, in no locale: "12.3 с" below a
// minute (one decimal, so 59.96 gives "60.0 с"), else "2 мин 05 с" of the
// whole seconds. A value that is not a finite number of seconds within the
// 64-bit range keeps the first form ("nan с", "inf с").
[[nodiscard]] std::string formatDuration(double seconds);

class Localizer;

// The same duration for the windows (the generation's estimates): its units
// in the interface language ("12.3 s", "2 min 05 s"), its numbers written as
// above in both languages.
[[nodiscard]] std::string formatDuration(double seconds, const Localizer& text);

} // namespace velmora::app
