#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/Spring.hpp"

#include <QObject>

#include <variant>

class QVariantAnimation;

namespace velmora::app {

// One number of a painted view that moves to each new target along a curve;
// the view repaints on changed(). Retargeting starts from where it stands.
class AnimatedValue final : public QObject {
    Q_OBJECT
public:
    struct Immediate {};
    struct EaseOut {
        double seconds;
    };
    using Curve = std::variant<Immediate, EaseOut, Spring>;

    explicit AnimatedValue(double value, QObject* parent = nullptr);

    [[nodiscard]] double value() const noexcept { return value_; }
    [[nodiscard]] double target() const noexcept { return to_; }
    [[nodiscard]] bool isMoving() const;

    void animateTo(double target, const Curve& curve);

signals:
    void changed();

private:
    void step(double seconds);

    double value_;
    double from_;
    double to_;
    Curve curve_ = Immediate{};
    QVariantAnimation* animation_;
};

} // namespace velmora::app
