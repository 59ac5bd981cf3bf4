/*
 * Draws a checkable button as a label followed by a pill-shaped track, with the base class
 * handling clicks and the checked state. trackRect places the track for the label, knob and focus
 * ring alike, and sizeHint reserves the same margins.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/SwitchControl.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace velmora::app {
namespace {

constexpr double trackWidth = 26;
constexpr double trackHeight = 15;
constexpr int labelGap = 6;
// Room around the track for the focus ring.
constexpr int ringRoom = 3;

} // namespace

SwitchControl::SwitchControl(const QString& label, QWidget* parent) : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setFont(Theme::font(10));
    setCursor(Qt::PointingHandCursor);
}

QSize SwitchControl::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Text 40 wide gives 40 + 6 + 26 + 6 = 78; the height is at least 15 + 6 = 21, more if the
    // font is taller.
    return {metrics.horizontalAdvance(text()) + labelGap + static_cast<int>(trackWidth) + 2 * ringRoom,
            std::max(metrics.height(), static_cast<int>(trackHeight) + 2 * ringRoom)};
}

QRectF SwitchControl::trackRect() const
{
    // Anchored to the right edge, so extra width goes to the label's side.
    return {width() - trackWidth - ringRoom, (height() - trackHeight) / 2.0, trackWidth, trackHeight};
}

void SwitchControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Theme::textDim());
    painter.setFont(font());
    painter.drawText(QRectF(0, 0, trackRect().left() - labelGap, height()), Qt::AlignRight | Qt::AlignVCenter, text());
    const QRectF track = trackRect();
    QPainterPath pill;
    pill.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(pill, isChecked() ? Theme::accent() : Theme::hairlineStrong());
    // The knob is 15 - 4 = 11 across, 2 pixels clear of the track, and moves 11 pixels between off
    // and on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        // Around the track.
        const QRectF around = track.adjusted(-2.75, -2.75, 2.75, 2.75);
        // The ring's bounds are 20.5 high, which makes the radius 9.5, and stay within the 3
        // pixels kept round the track.
        Theme::drawFocusRing(painter, around, around.height() / 2 - 0.75);
    }
}

} // namespace velmora::app
