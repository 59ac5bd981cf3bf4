/*
 * Paints a rounded fill and an optional outline along the same path, so the two cannot drift
 * apart.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/RoundedPanel.hpp"

#include <QPainter>
#include <QPainterPath>

namespace velmora::app {

RoundedPanel::RoundedPanel(qreal radius, QColor fill, std::optional<QColor> outline, QWidget* parent)
    : QWidget(parent),
      radius_(radius),
      fill_(fill),
      outline_(outline)
{
}

void RoundedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path: at 0.5 it covers 0 to 1, a whole pixel. Without an
    // outline the fill reaches the edge.
    const qreal inset = outline_ ? 0.5 : 0.0;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    painter.fillPath(shape, fill_);
    if (outline_) {
        painter.setPen(QPen(*outline_, 1));
        painter.drawPath(shape);
    }
}

} // namespace velmora::app
