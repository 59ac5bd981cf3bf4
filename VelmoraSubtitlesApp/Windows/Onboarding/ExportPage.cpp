/*
 * Paints a card with a small timeline and lets title blocks fall onto it in a repeating pass.
 * titlePass turns the number of widths into timed steps, loop_ hands their counts to
 * setDroppedTitles, and that sets the target of one AnimatedValue per title. Changes of those
 * values ask for a repaint, and paintIllustration reads them back as height and opacity. The loop
 * runs from appear to disappear.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/ExportPage.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/AnimatedValue.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

std::vector<TimedLoop::Step> titlePass(std::size_t titles, const std::function<void(int)>& drop)
{
    // Each delay counts from the step before. For five titles they add up to 700 + 4 * 220 + 2420
    // = 4000 ms; the last step has no action and just holds the full row until the pass begins
    // again with drop(0).
    std::vector<TimedLoop::Step> steps{{0ms, [drop] { drop(0); }}};
    for (int count = 1; count <= static_cast<int>(titles); ++count) {
        steps.push_back({count == 1 ? 700ms : 220ms, [drop, count] { drop(count); }});
    }
    steps.push_back({220ms + 2200ms, {}});
    return steps;
}

QPainterPath rounded(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

const std::vector<double>& ExportPage::titleWidths()
{
    static const std::vector<double> widths = {64, 88, 52, 76, 60};
    return widths;
}

ExportPage::ExportPage(const Localizer& text, Clock& clock, QWidget* parent)
    : OnboardingPage(text, "Верните титры на таймлинию",
                     "«Сформировать FCPXMLD» → «Скопировать титры» →\nв Final Cut Pro нажмите ⌥V (Paste as Connected). Готово.", 26,
                     QSize(432, 100), parent),
      loop_(clock, titlePass(titleWidths().size(), [this](int count) { setDroppedTitles(count); }))
{
    setObjectName("exportPage");
    for (std::size_t index = 0; index < titleWidths().size(); ++index) {
        auto* placed = new AnimatedValue(0, this);
        connect(placed, &AnimatedValue::changed, this, [this] { redraw(); });
        placed_.push_back(placed);
    }
}

void ExportPage::appear() { loop_.start(); }

void ExportPage::disappear() { loop_.stop(); }

void ExportPage::setDroppedTitles(int count)
{
    droppedTitles_ = count;
    for (std::size_t index = 0; index < placed_.size(); ++index) {
        const double target = static_cast<int>(index) < count ? 1 : 0;
        // Retargets just the titles whose state changes, so those already falling keep their
        // motion: going from 2 to 3 starts index 2 alone, and a count of 0 sends back all that
        // were down.
        if (placed_[index]->target() != target) {
            placed_[index]->animateTo(target, Spring{0.5, 0.55});
        }
    }
    redraw();
}

void ExportPage::paintIllustration(QPainter& painter, const QRectF& area)
{
    const QPainterPath card = rounded(area.adjusted(0.5, 0.5, -0.5, -0.5), 10);
    painter.fillPath(card, Theme::inset());
    painter.setPen(QPen(Theme::hairline(), 1));
    painter.drawPath(card);
    painter.save();
    painter.setClipPath(card);

    const double left = area.left() + 16;
    double y = area.top() + 16;
    double x = left;
    painter.setFont(Theme::font(7.5, QFont::DemiBold));
    for (std::size_t index = 0; index < titleWidths().size(); ++index) {
        const double placed = placed_[index]->value();
        // At 0 the block sits 46 above its row and at 1 on it. The value is not clamped here, so a
        // spring that passes 1 carries the block a little below. The row is 16 under the card's
        // top, so a block starts 30 above the card, where the clip hides it.
        const QRectF block(x, y - 46 * (1 - placed), titleWidths()[index], 16);
        painter.setOpacity(std::clamp(placed, 0.0, 1.0));
        painter.fillPath(rounded(block, 3), Theme::titleClip());
        painter.setPen(QColor::fromRgbF(0.11f, 0.08f, 0.19f));
        painter.drawText(block, Qt::AlignCenter, QStringLiteral("Title"));
        x += titleWidths()[index] + 4;
    }
    painter.setOpacity(1);
    y += 16 + 5;
    const QRectF video(left, y, 400, 30);
    painter.fillPath(rounded(video, 3), QColor::fromRgbF(0.23f, 0.29f, 0.40f));
    painter.setFont(Theme::font(8.5));
    painter.setPen(Theme::textDim());
    painter.drawText(video.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("IMG_0645"));
    y += 30 + 5;
    painter.fillPath(rounded(QRectF(left, y, 400, 12), 3), QColor::fromRgbF(0.20f, 0.33f, 0.30f));
    painter.restore();
}

} // namespace velmora::app
