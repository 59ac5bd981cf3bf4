#pragma once

#include <string>
#include <string_view>

namespace platform {

// The bytes as well-formed UTF-8: each maximal ill-formed subpart (Unicode's
// recommended practice) becomes one U+FFFD; everything else is kept. A UTF-8
// sequence cut by the end of the bytes is one such subpart.
[[nodiscard]] std::string decodingUTF8Lossily(std::string_view bytes);

} // namespace platform
