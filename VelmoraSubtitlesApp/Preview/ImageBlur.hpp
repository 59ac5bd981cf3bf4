#pragma once

#include <QImage>

// A Gaussian-like blur of a premultiplied ARGB image: three box passes each
// way, which a widget's single graphics effect could not stack with shadows.
namespace velmora::app::ImageBlur {

// radius: about twice the standard deviation, in pixels; 0 returns the image.
[[nodiscard]] QImage blurred(const QImage& image, double radius);
// The image's shape (its alpha) in one colour, blurred.
[[nodiscard]] QImage shadow(const QImage& image, const QColor& color, double radius);

} // namespace velmora::app::ImageBlur
