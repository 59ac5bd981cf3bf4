/*
 * Draws a row of bars whose heights depend on the clock's time alone, so no state is stepped from
 * frame to frame. Showing the widget starts a timer whose ticks only request a repaint, and hiding
 * it stops the timer. Each paint reads the clock once, so all bars of a frame belong to the same
 * instant.
 */
#include "VelmoraSubtitlesApp/Windows/ProcessingAnimation.hpp"

#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/Windows/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>

namespace velmora::app {
namespace {

constexpr int barCount = 7;
constexpr double barWidth = 2.5;
constexpr double barSpacing = 2.0;
// About one display frame.
constexpr int frameInterval = 16;

} // namespace

double animationSeconds(const Clock& clock) { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }

ProcessingAnimation::ProcessingAnimation(const Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock)
{
    setObjectName("processingAnimation");
    setFixedSize(34, 30);
    frames_.setInterval(frameInterval);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double ProcessingAnimation::barHeight(int bar, double seconds)
{
    // Neighbouring bars are 0.8 radians apart, so the crest runs along the row. At 0 s bar 0 gives
    // sin 0 and height 7, bar 2 gives sin 1.6 and just under 25.
    const double value = std::sin(0.8 * bar + 5.0 * seconds);
    // A time too large for the sine gives no number: the shortest bar.
    return std::isfinite(value) ? 7.0 + 18.0 * std::abs(value) : 7.0;
}

void ProcessingAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = animationSeconds(clock_);
    // Seven bars and six gaps: 7 * 2.5 + 6 * 2 = 29.5, leaving 2.25 on either side of the 34 wide
    // widget.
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

void ProcessingAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    frames_.start();
}

void ProcessingAnimation::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    frames_.stop();
}

} // namespace velmora::app
