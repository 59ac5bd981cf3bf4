#pragma once

#include <cstdint>
#include <string>

namespace velmora::app {

// The size of a file in the log's words, in no locale, with decimal units as
// file managers count them: "Zero KB", "1 byte", "512 bytes", "12 KB" (whole
// kilobytes), "466.1 MB" (one decimal), "1.23 GB" and larger (two decimals),
// trailing zeros of the fraction dropped ("2 GB"). A negative count is shown
// as its magnitude with a minus sign.
[[nodiscard]] std::string formatByteCount(std::int64_t bytes);

} // namespace velmora::app
