#pragma once

#include <QString>

namespace velmora::app::TimeText {

// "mm:ss.mmm" of whole minutes (not wrapped at an hour), milliseconds
// truncated; negative, not a number or beyond 64-bit milliseconds: 0.
[[nodiscard]] QString minutesSeconds(double seconds);

} // namespace velmora::app::TimeText
