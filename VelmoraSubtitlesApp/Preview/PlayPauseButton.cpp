/*
 * Draws the play and pause button by hand from one flag. The button never flips the flag itself on
 * a click: its owner calls setPlaying(), which repaints only on a change.
 */
#include "VelmoraSubtitlesApp/Preview/PlayPauseButton.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace velmora::app {

PlayPauseButton::PlayPauseButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus with the widget that has it.
    setFocusPolicy(Qt::NoFocus);
}

void PlayPauseButton::setPlaying(bool playing)
{
    if (playing != playing_) {
        playing_ = playing;
        update();
    }
}

void PlayPauseButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? Theme::textDim() : Theme::text());
    const QRectF box = QRectF(rect()).adjusted(6, 5, -6, -5);
    if (playing_) {
        // At the hinted 22 by 22 the box is 10 wide and 12 high, which gives two bars of 3.2 with
        // a gap of 3.6.
        const double bar = box.width() * 0.32;
        painter.drawRoundedRect(QRectF(box.left(), box.top(), bar, box.height()), 1, 1);
        painter.drawRoundedRect(QRectF(box.right() - bar, box.top(), bar, box.height()), 1, 1);
    } else {
        QPainterPath triangle;
        triangle.moveTo(box.left() + 1, box.top());
        triangle.lineTo(box.right(), box.center().y());
        triangle.lineTo(box.left() + 1, box.bottom());
        triangle.closeSubpath();
        painter.drawPath(triangle);
    }
}

} // namespace velmora::app
