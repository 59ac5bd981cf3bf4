/*
 * Draws an endlessly repeated drag of a document chip from one miniature window into another. A
 * timed loop, running between appear() and disappear(), steps through the phases; setPhase()
 * stores the phase and starts or resets the two animated values. Their changes request a repaint,
 * and paintIllustration() derives the whole picture from the phase and those values, so it keeps
 * no drawing state of its own.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/DragPage.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/AnimatedValue.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

QPainterPath rounded(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

// The waits add up to one pass of 0 + 700 + 1200 + 1400 = 3300 ms. The last step has no action and
// only lengthens the pass. loop_ is declared after the animated values because its steps use them
// through setPhase().
DragPage::DragPage(const Localizer& text, Clock& clock, QWidget* parent)
    : OnboardingPage(text, "Перетащите проект из Final Cut Pro",
                     "Прямо из окна FCP в Velmora — или экспортируйте XML\n(File → Export XML…) и бросьте файл в окно.", 26,
                     QSize(380, 112), parent),
      travel_(new AnimatedValue(0, this)),
      drop_(new AnimatedValue(0, this)),
      editorTitle_(QStringLiteral("Final Cut Pro")),
      zoneTitle_(QStringLiteral("Velmora")),
      chipTitle_(localized("Проект")),
      loop_(clock, {{0ms, [this] { setPhase(0); }}, {700ms, [this] { setPhase(1); }}, {1200ms, [this] { setPhase(2); }}, {1400ms, {}}})
{
    setObjectName("dragPage");
    connect(travel_, &AnimatedValue::changed, this, [this] { redraw(); });
    connect(drop_, &AnimatedValue::changed, this, [this] { redraw(); });
}

void DragPage::appear() { loop_.start(); }

void DragPage::disappear() { loop_.stop(); }

// Phase 0 must reset both values: with drop_ left at 1 the chip would travel unseen. Phase 1 moves
// only travel_, phase 2 only drop_.
void DragPage::setPhase(int phase)
{
    phase_ = phase;
    if (phase == 0) {
        // The chip jumps back over the editor and shows again.
        travel_->animateTo(0, AnimatedValue::Immediate{});
        drop_->animateTo(0, AnimatedValue::Immediate{});
    } else if (phase == 1) {
        travel_->animateTo(1, Spring{1.1, 0.8});
    } else {
        drop_->animateTo(1, AnimatedValue::EaseOut{0.35});
    }
    // The phase itself changes the zone's colours, so a repaint is due even before an animated
    // value has moved.
    redraw();
}

void DragPage::paintIllustration(QPainter& painter, const QRectF& area)
{
    const QPointF centre = area.center();
    // The zone lights up as soon as the chip sets off, not when it arrives.
    const bool lit = phase_ >= 1;

    // The miniature Final Cut Pro window.
    const QRectF mock(centre.x() - 172, centre.y() - 44, 160, 88);
    painter.fillPath(rounded(mock, 9), Theme::panel());
    painter.setPen(QPen(Theme::hairline(), 1));
    // A pen is centred on its path, so the outline is moved in by half the pen width to stay
    // inside the fill; the zone's 1.5 pen takes 0.75 for the same reason.
    painter.drawPath(rounded(mock.adjusted(0.5, 0.5, -0.5, -0.5), 9));
    const QColor lights[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    double x = mock.left() + 10;
    const double barY = mock.top() + 10;
    for (QColor light : lights) {
        light.setAlphaF(0.8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(light);
        painter.drawEllipse(QRectF(x, barY + 2, 6, 6));
        x += 10;
    }
    painter.setFont(Theme::font(8.5));
    painter.setPen(Theme::textFaint());
    // After three lights at a step of 10, x is 40 from the window's left edge, where the title
    // begins.
    painter.drawText(QRectF(x, barY, 120, 10), Qt::AlignLeft | Qt::AlignVCenter, editorTitle_);
    const QRectF strip(mock.left() + 10, barY + 16, 140, 38);
    painter.fillPath(rounded(strip, 3), Theme::inset());
    const std::pair<double, QColor> clips[] = {{40, QColor::fromRgbF(0.23f, 0.29f, 0.40f)},
                                               {28, QColor::fromRgbF(0.20f, 0.33f, 0.30f)},
                                               {34, QColor::fromRgbF(0.23f, 0.29f, 0.40f)}};
    double clipX = strip.left() + 4;
    // Fills 4 + 40 + 3 + 28 + 3 + 34 = 112 of the strip's 140, so the clips end short of its right
    // edge.
    for (const auto& [width, colour] : clips) {
        painter.fillPath(rounded(QRectF(clipX, strip.top() + 4, width, strip.height() - 8), 2), colour);
        clipX += width + 3;
    }
    QColor titleClip = Theme::titleClip();
    titleClip.setAlphaF(0.5);
    painter.fillPath(rounded(QRectF(mock.left() + 10, strip.bottom() + 6, 60, 8), 2), titleClip);

    // The drop zone.
    const QRectF zone(centre.x() + 22, centre.y() - 46, 150, 92);
    if (lit) {
        QColor glow = Theme::accent();
        glow.setAlphaF(0.08);
        painter.fillPath(rounded(zone, 9), glow);
    }
    QPen dashed(lit ? Theme::accent() : Theme::hairlineStrong(), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dashed.setDashPattern({4.0, 4.0}); // 6 points on and off at this pen width
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded(zone.adjusted(0.75, 0.75, -0.75, -0.75), 9));
    const QColor symbolColour = lit ? Theme::accent() : Theme::textDim();
    const int symbolSize = 26;
    painter.drawPixmap(QPointF(zone.center().x() - symbolSize / 2.0, zone.top() + 22),
                       Theme::symbol("drop-into", symbolSize, symbolColour, painter.device()->devicePixelRatioF()));
    painter.setFont(Theme::font(10, QFont::DemiBold));
    painter.setPen(Theme::text());
    painter.drawText(QRectF(zone.left(), zone.top() + 22 + symbolSize + 6, zone.width(), 16), Qt::AlignHCenter | Qt::AlignTop, zoneTitle_);

    // The document chip.
    const QPointF from(-120, -8);
    const QPointF to(118, 4);
    // Both ends are offsets from the area's centre, and halfway the chip sits at (-1, -2). The
    // value is not clamped, so any overshoot of the spring shows as movement past the end point.
    const QPointF offset = from + (to - from) * travel_->value();
    // Shrinking and fading share one value: at 0.5 the chip has scale 0.7 and opacity 0.5, at 1 it
    // has scale 0.4 and is invisible.
    const double scale = 1 - 0.6 * drop_->value();
    const double opacity = std::clamp(1 - drop_->value(), 0.0, 1.0);
    const QFont chipFont = Theme::font(10.5, QFont::DemiBold);
    const QFontMetricsF metrics(chipFont);
    // Padding, icon, gap, text, padding. The text is drawn at 27, the sum of the first three, so
    // the two places must agree.
    const double chipWidth = 10 + 12 + 5 + metrics.horizontalAdvance(chipTitle_) + 10;
    const double chipHeight = std::max(12.0, metrics.height()) + 10;
    painter.save();
    painter.setOpacity(opacity);
    // Moving comes before scaling: the origin becomes the chip's centre, so it shrinks in place
    // and the offset itself is not scaled.
    painter.translate(centre + offset);
    painter.scale(scale, scale);
    const QRectF chip(-chipWidth / 2, -chipHeight / 2, chipWidth, chipHeight);
    // Six stacked outlines imitate a blur. The outer edge is covered once, at about 0.07 alpha,
    // and the middle six times, which adds up to about 0.34.
    for (int ring = 6; ring >= 1; --ring) {
        QColor shadow(0, 0, 0);
        shadow.setAlphaF(0.4 / 6);
        painter.fillPath(rounded(chip.translated(0, 3).adjusted(-ring, -ring, ring, ring), chipHeight / 2 + ring), shadow);
    }
    painter.fillPath(rounded(chip, chipHeight / 2), Theme::accent());
    // y = 0 is the chip's middle, so -6 centres the 12-high icon.
    painter.drawPixmap(QPointF(chip.left() + 10, -6), Theme::symbol("document", 12, Qt::white, painter.device()->devicePixelRatioF()));
    painter.setFont(chipFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(chip.left() + 27, chip.top(), chipWidth - 27, chipHeight), Qt::AlignLeft | Qt::AlignVCenter, chipTitle_);
    painter.restore();
}

} // namespace velmora::app
