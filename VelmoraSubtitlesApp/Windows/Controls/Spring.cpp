#include "VelmoraSubtitlesApp/Windows/Controls/Spring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::app {
namespace {

constexpr double tolerance = 0.001;

} // namespace

double Spring::position(double seconds) const
{
    if (seconds <= 0) {
        return 0;
    }
    const double omega = 2 * std::numbers::pi / std::max(response, 1e-3);
    const double zeta = std::max(damping, 0.0);
    const double t = seconds;
    if (std::abs(zeta - 1) < 1e-6) {
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    }
    if (zeta < 1) {
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
    }
    // Overdamped: the sum of two decaying exponentials.
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double fast = -zeta * omega - root;
    const double slow = -zeta * omega + root;
    return 1 - (fast * std::exp(slow * t) - slow * std::exp(fast * t)) / (fast - slow);
}

double Spring::settlingTime() const
{
    // The envelope bounds the motion from above, so once it is within the
    // tolerance the spring is settled; stepping finds that moment.
    const double omega = 2 * std::numbers::pi / std::max(response, 1e-3);
    const double zeta = std::max(damping, 0.0);
    const double rate = zeta >= 1 ? omega * (zeta - std::sqrt(std::max(zeta * zeta - 1, 0.0))) : zeta * omega;
    if (rate <= 0) {
        return 10.0; // undamped: cut off, it never settles
    }
    double t = 0;
    const double step = 0.005;
    while (t < 10.0 && std::exp(-rate * t) * (1 + omega * t) > tolerance) {
        t += step;
    }
    return t;
}

double easeOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return 1 - (1 - t) * (1 - t) * (1 - t);
}

double easeInOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

} // namespace velmora::app
