/*
 * Asks for a repaint from a timer that runs between show and hide, while the time drawn comes from
 * the clock, so a late tick delays a frame without slowing the motion.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/FrameAnimation.hpp"

#include "VelmoraSubtitlesApp/Project/Clock.hpp"

#include <chrono>

namespace velmora::app {
namespace {

// About one display frame.
constexpr int frameInterval = 16;

} // namespace

// The clock is kept by reference and must outlive the widget.
FrameAnimation::FrameAnimation(const Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock)
{
    frames_.setInterval(frameInterval);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double FrameAnimation::clockSeconds() const { return std::chrono::duration<double>(clock_.now().time_since_epoch()).count(); }

void FrameAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    frames_.start();
}

void FrameAnimation::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    frames_.stop();
}

} // namespace velmora::app
