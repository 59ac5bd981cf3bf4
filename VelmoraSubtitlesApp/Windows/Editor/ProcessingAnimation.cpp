/*
 * Draws a centred row of rounded bars whose heights are computed from the animation clock at each
 * paint. No bar keeps state between frames, so a late or repeated paint still gives the right
 * picture for its time.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ProcessingAnimation.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora::app {
namespace {

constexpr int barCount = 7;
constexpr double barWidth = 2.5;
constexpr double barSpacing = 2.0;

} // namespace

ProcessingAnimation::ProcessingAnimation(const Clock& clock, QWidget* parent) : FrameAnimation(clock, parent)
{
    setObjectName("processingAnimation");
    setFixedSize(34, 30);
}

double ProcessingAnimation::barHeight(int bar, double seconds)
{
    // Neighbouring bars are 0.8 radians apart, so the bounce travels along the row: at 0 s bar 0
    // is 7 high and bar 1 about 19.9.
    const double value = std::sin(0.8 * bar + 5.0 * seconds);
    // A time too large for the sine gives no number: the shortest bar.
    return std::isfinite(value) ? 7.0 + 18.0 * std::abs(value) : 7.0;
}

void ProcessingAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = clockSeconds();
    // 17.5 for the bars and 12 for the gaps make 29.5, which leaves 2.25 on each side of the 34
    // wide widget.
    const double total = barCount * barWidth + (barCount - 1) * barSpacing;
    double x = (width() - total) / 2.0;
    for (int bar = 0; bar < barCount; ++bar) {
        const double height = barHeight(bar, t);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(x, (this->height() - height) / 2.0, barWidth, height), barWidth / 2, barWidth / 2);
        painter.fillPath(capsule, Theme::accent());
        x += barWidth + barSpacing;
    }
}

} // namespace velmora::app
