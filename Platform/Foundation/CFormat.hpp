#pragma once

#include <string>

namespace platform {

// printf-style formatting in the C locale, so "%.2f" always writes a decimal
// point, whatever locale the process (or Qt) has set.
[[nodiscard]] std::string formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
