#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// One decoded picture of the preview, upright, as 0xffRRGGBB pixels row by
// row (the layout of QImage::Format_RGB32), with its place on the timeline.
struct VideoFrame {
    int width = 0;
    int height = 0;
    // Shared so that the queue, the painter and the last shown frame hold one copy.
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;
    // Timeline seconds at which the frame is shown, and for how long.
    double time = 0;
    double duration = 0;
    // A gap's picture: nothing to draw over the black background.
    bool black = false;
};

} // namespace platform
