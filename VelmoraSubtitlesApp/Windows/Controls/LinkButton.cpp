#include "VelmoraSubtitlesApp/Windows/Controls/LinkButton.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>

namespace velmora::app {

LinkButton::LinkButton(const QString& text, double pointSize, QWidget* parent) : QPushButton(text, parent)
{
    setFont(Theme::font(pointSize));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

QSize LinkButton::minimumSizeHint() const { return sizeHint(); }

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = isEnabled() ? Theme::accent() : Theme::textFaint();
    if (isDown()) {
        color.setAlphaF(0.7F);
    }
    painter.setPen(color);
    QFont shown = font();
    // The keyboard's place: a link with the focus is underlined.
    shown.setUnderline(hasFocus());
    painter.setFont(shown);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace velmora::app
