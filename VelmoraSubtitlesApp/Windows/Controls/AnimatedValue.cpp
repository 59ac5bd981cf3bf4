/*
 * Moves a number from where it stands to a target along an ease-out or spring curve. animateTo()
 * records start, target and curve and starts a linear clock; its ticks reach step(), which turns
 * the elapsed seconds into a value and emits changed().
 */
#include "VelmoraSubtitlesApp/Windows/Controls/AnimatedValue.hpp"

#include <QVariantAnimation>

#include <cmath>

namespace velmora::app {

AnimatedValue::AnimatedValue(double value, QObject* parent)
    : QObject(parent),
      value_(value),
      from_(value),
      to_(value),
      animation_(new QVariantAnimation(this))
{
    // The animation only measures time; the curve is ours.
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setEasingCurve(QEasingCurve::Linear);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& progress) { step(progress.toDouble() * animation_->duration() / 1000.0); });
}

bool AnimatedValue::isMoving() const { return animation_->state() == QAbstractAnimation::Running; }

void AnimatedValue::animateTo(double target, const Curve& curve)
{
    animation_->stop();
    // A move cut short at 0.4 continues from 0.4; only the position carries over, not the speed.
    from_ = value_;
    to_ = target;
    curve_ = curve;
    double seconds = 0;
    if (const auto* ease = std::get_if<EaseOut>(&curve)) {
        seconds = ease->seconds;
    } else if (const auto* spring = std::get_if<Spring>(&curve)) {
        seconds = spring->settlingTime();
    }
    // Immediate leaves seconds at 0 and so jumps. changed() is emitted even when the value was
    // already there.
    if (seconds <= 0 || from_ == to_) {
        value_ = to_;
        emit changed();
        return;
    }
    animation_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
    animation_->start();
}

void AnimatedValue::step(double seconds)
{
    double progress = 1;
    if (const auto* ease = std::get_if<EaseOut>(&curve_)) {
        progress = easeOut(seconds / ease->seconds);
    } else if (const auto* spring = std::get_if<Spring>(&curve_)) {
        progress = seconds >= spring->settlingTime() ? 1.0 : spring->position(seconds);
    }
    // From 10 to 30, a progress of 0.25 gives 15. Progress is not clamped, so a curve above 1
    // carries the value past its target.
    value_ = from_ + (to_ - from_) * progress;
    emit changed();
}

} // namespace velmora::app
