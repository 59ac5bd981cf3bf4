#include "VelmoraSubtitlesApp/Windows/Editor/CoreMLPreparationAnimation.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora::app {
namespace {

constexpr int ringCount = 3;
constexpr double tileSize = 58;
constexpr double tileRadius = 16;
constexpr int brainSize = 30;

} // namespace

CoreMLPreparationAnimation::CoreMLPreparationAnimation(const Clock& clock, QWidget* parent) : FrameAnimation(clock, parent)
{
    setObjectName("coreMLPreparationAnimation");
    setFixedSize(112, 112);
}

double CoreMLPreparationAnimation::ringPhase(int ring, double seconds)
{
    const double cycle = ring / 3.0 + 0.55 * seconds;
    if (!std::isfinite(cycle)) {
        return 0.0;
    }
    // Floor, not truncation: a time before the epoch would give a negative
    // phase and a ring smaller than the tile.
    const double phase = cycle - std::floor(cycle);
    // Rounding can land on 1 for a cycle just below a whole number.
    return phase >= 1.0 ? 0.0 : phase;
}

void CoreMLPreparationAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double t = clockSeconds();
    for (int ring = 0; ring < ringCount; ++ring) {
        const double phase = ringPhase(ring, t);
        QColor color = Theme::accent();
        color.setAlphaF(static_cast<float>(ringOpacity(phase)));
        painter.setPen(QPen(color, 2));
        painter.setBrush(Qt::NoBrush);
        const double radius = ringDiameter(phase) / 2.0;
        painter.drawEllipse(centre, radius, radius);
    }
    const QRectF tile(centre.x() - tileSize / 2, centre.y() - tileSize / 2, tileSize, tileSize);
    // The accent glow under the tile: widening outlines at falling opacity.
    for (int step = 8; step >= 1; step -= 1) {
        QColor glow = Theme::accent();
        glow.setAlphaF(static_cast<float>(0.42 / 8.0 * (9 - step) / 4.5));
        QPainterPath halo;
        halo.addRoundedRect(tile.adjusted(-step, -step, step, step), tileRadius + step, tileRadius + step);
        painter.fillPath(halo, glow);
    }
    QPainterPath shape;
    shape.addRoundedRect(tile, tileRadius, tileRadius);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0, Theme::accent().lighter(118));
    gradient.setColorAt(1, Theme::accent());
    painter.fillPath(shape, gradient);
    // The symbol's pulse: its opacity breathes once a second.
    painter.setOpacity(0.75 + 0.25 * std::abs(std::cos(M_PI * std::fmod(t, 2.0))));
    if (brain_.isNull() || brain_.devicePixelRatio() != devicePixelRatioF()) {
        brain_ = Theme::symbol("brain-head", brainSize, QColor(Qt::white), devicePixelRatioF());
    }
    painter.drawPixmap(QPointF(centre.x() - brainSize / 2.0, centre.y() - brainSize / 2.0), brain_);
}

} // namespace velmora::app
