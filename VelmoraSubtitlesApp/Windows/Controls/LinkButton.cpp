/*
 * Sizes and paints a button as bare text, with a fixed margin that sizeHint adds and the focus
 * ring uses.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/LinkButton.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>

namespace velmora::app {
namespace {

// Room round the text for the focus ring.
constexpr int ringRoomX = 4;
constexpr int ringRoomY = 2;

} // namespace

LinkButton::LinkButton(const QString& text, double pointSize, QWidget* parent) : QPushButton(text, parent)
{
    setFont(Theme::font(pointSize));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

QSize LinkButton::sizeHint() const
{
    // Text 40 wide and 15 high gives 48 by 19: 4 pixels at each side, 2 above and below.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * ringRoomX, metrics.height() + 2 * ringRoomY};
}

QSize LinkButton::minimumSizeHint() const { return sizeHint(); }

// The base paint is not called, so the style adds no frame, and the pressed look must come from
// the alpha here.
void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = isEnabled() ? Theme::accent() : Theme::textFaint();
    if (isDown()) {
        color.setAlphaF(0.7F);
    }
    if (hasFocus()) {
        Theme::drawFocusRing(painter, QRectF(rect()), 4);
    }
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace velmora::app
