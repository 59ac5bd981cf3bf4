/*
 * Blurs images with repeated box averages and makes soft one-colour shadows from an image's alpha.
 * shadow() tints the shape first and hands it to blurred(), which runs boxPass() over every row
 * and then every column, three times. Results keep the input's size, so blur that would spread
 * past an edge is cut off.
 */
#include "VelmoraSubtitlesApp/Preview/ImageBlur.hpp"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::app::ImageBlur {
namespace {

// One box pass over `count` pixels `step` apart, each of four channels.
void boxPass(std::uint32_t* line, int count, int step, int radius, std::vector<std::uint32_t>& scratch)
{
    // The line is overwritten in place while its old values are still to be added and subtracted,
    // hence the copy.
    scratch.resize(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        scratch[static_cast<std::size_t>(index)] = line[static_cast<std::ptrdiff_t>(index) * step];
    }
    const int window = 2 * radius + 1;
    std::uint32_t sums[4] = {0, 0, 0, 0};
    const auto add = [&](int index, int sign) {
        // Pixels outside count as transparent, yet the divisor stays the full window, so the edges
        // fade.
        if (index < 0 || index >= count) {
            return;
        }
        const std::uint32_t pixel = scratch[static_cast<std::size_t>(index)];
        for (int channel = 0; channel < 4; ++channel) {
            const std::uint32_t value = (pixel >> (channel * 8)) & 0xffU;
            sums[channel] = sign > 0 ? sums[channel] + value : sums[channel] - value;
        }
    };
    for (int index = -radius; index < radius; ++index) {
        add(index, 1);
    }
    // The running sum makes the cost independent of the radius. With radius 1 a channel of 30, 60,
    // 90 becomes 30, 60, 50: 90/3, 180/3 and 150/3.
    for (int index = 0; index < count; ++index) {
        add(index + radius, 1);
        std::uint32_t pixel = 0;
        for (int channel = 0; channel < 4; ++channel) {
            pixel |= (sums[channel] / static_cast<std::uint32_t>(window)) << (channel * 8);
        }
        line[static_cast<std::ptrdiff_t>(index) * step] = pixel;
        add(index - radius, -1);
    }
}

} // namespace

QImage blurred(const QImage& image, double radius)
{
    if (radius < 0.5 || image.isNull()) {
        return image;
    }
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes of this half-width approach a Gaussian of sigma radius / 2.
    const double sigma = radius / 2.0;
    // Radius 10 gives sigma 5, sqrt(101) / 2 = 5.02, so 5 and a window of 11 pixels.
    const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(4.0 * sigma * sigma + 1.0) / 2.0)));
    std::vector<std::uint32_t> scratch;
    const int width = out.width();
    const int height = out.height();
    // Pixels from one row to the next in memory, which is the step of a column pass.
    const auto stride = static_cast<int>(out.bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<std::uint32_t*>(out.bits());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            boxPass(pixels + static_cast<std::ptrdiff_t>(y) * stride, width, 1, box, scratch);
        }
        for (int x = 0; x < width; ++x) {
            boxPass(pixels + x, height, stride, box, scratch);
        }
    }
    return out;
}

QImage shadow(const QImage& image, const QColor& color, double radius)
{
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto red = static_cast<std::uint32_t>(color.red());
    const auto green = static_cast<std::uint32_t>(color.green());
    const auto blue = static_cast<std::uint32_t>(color.blue());
    const auto opacity = static_cast<std::uint32_t>(color.alpha());
    for (int y = 0; y < tinted.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(tinted.scanLine(y));
        for (int x = 0; x < tinted.width(); ++x) {
            // The colour is multiplied by the new alpha to stay premultiplied: alpha 128 at
            // opacity 128 gives 64, and a red of 200 then becomes 50.
            const std::uint32_t alpha = (line[x] >> 24) * opacity / 255;
            line[x] = (alpha << 24) | ((red * alpha / 255) << 16) | ((green * alpha / 255) << 8) | (blue * alpha / 255);
        }
    }
    return blurred(tinted, radius);
}

} // namespace velmora::app::ImageBlur
