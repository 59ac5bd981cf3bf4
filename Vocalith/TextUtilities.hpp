#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The engine's measure of repetition in decoded output: raw size over DEFLATE
// size. A window above the fallback threshold (2.4 by default) is decoded again.
namespace vocalith::TextUtilities {

// Over the ids as little-endian int32, 4 bytes each; +infinity when
// compression fails.
[[nodiscard]] float compressionRatio(const std::vector<std::int64_t>& textTokens);
// Over the text's UTF-8 bytes; +infinity for the empty text.
[[nodiscard]] float compressionRatio(std::string_view text);

} // namespace vocalith::TextUtilities

namespace vocalith {

using TextUtilities::compressionRatio;

} // namespace vocalith
