/*
 * Paints the application icon, rounded, over a soft shadow. The constructor fixes the widget at
 * sizeHint(), which includes room for the shadow, and paintEvent() centres the icon in it.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/AppIconView.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora::app {

AppIconView::AppIconView(int size, QWidget* parent) : QWidget(parent), size_(size)
{
    // The shadow spills over the square, so the widget keeps room for it.
    setFixedSize(sizeHint());
}

QSize AppIconView::sizeHint() const
{
    // For size 72: 11.52 + 3.6 = 15.12, rounded up to 16, so the widget is 104 wide. The margin is
    // equal on all sides, which keeps the icon centred although the shadow sits lower.
    const int margin = static_cast<int>(std::ceil(shadowRadius() + shadowOffset()));
    return {size_ + 2 * margin, size_ + 2 * margin};
}

void AppIconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(QPointF((width() - size_) / 2.0, (height() - size_) / 2.0), QSizeF(size_, size_));
    // The shadow: rings of accent fading out over the blur radius.
    const int steps = std::max(2, static_cast<int>(shadowRadius()));
    QColor shadow = Theme::accent();
    for (int step = steps; step >= 1; --step) {
        const double grow = shadowRadius() * step / steps;
        // The shapes are filled whole and overlap, so the shadow is densest near the icon. Size 72
        // gives 11 fills of alpha 0.02 each.
        shadow.setAlphaF(static_cast<float>(0.22 / steps));
        QPainterPath ring;
        ring.addRoundedRect(square.translated(0, shadowOffset()).adjusted(-grow, -grow, grow, grow), cornerRadius() + grow,
                            cornerRadius() + grow);
        painter.fillPath(ring, shadow);
    }
    QPainterPath clip;
    clip.addRoundedRect(square, cornerRadius(), cornerRadius());
    // Set after the shadow, which it would otherwise cut off.
    painter.setClipPath(clip);
    painter.drawPixmap(square.topLeft(), Theme::symbol(Theme::applicationIconName, size_, QColor(), devicePixelRatioF()));
}

} // namespace velmora::app
