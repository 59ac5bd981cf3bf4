#pragma once

#include <cstdint>
#include <vector>

namespace vocalith {

// A picture as rows of pixels, top row first, four bytes per pixel in the
// order red, green, blue, alpha, with colour premultiplied by alpha.
struct RGBAImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> pixels;

    friend bool operator==(const RGBAImage&, const RGBAImage&) = default;
};

} // namespace vocalith
