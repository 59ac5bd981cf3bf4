/*
 * Paints a push button wholly by itself, its kind choosing fill, padding, label colour and outline
 * or glow. sizeHint reserves the room that paintEvent then fills, so both must count the symbol,
 * gap and glow margin alike. The setters store their state and ask for a repaint, a new layout, or
 * both, depending on what the change affects.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace velmora::app {
namespace {

constexpr double cornerRadius = 7.0;
constexpr int symbolGap = 5;
// Room for the gradient button's glow (blur 5, one point down).
constexpr int glowMargin = 3;
// A disabled button keeps its shape but fades into the card, so a bright
// accent fill never reads as clickable.
constexpr double disabledOpacity = 0.4;

} // namespace

StyledButton::StyledButton(Kind kind, const QString& text, QWidget* parent) : QPushButton(text, parent), kind_(kind)
{
    setFont(Theme::font(12, kind == Kind::secondary ? QFont::Medium : QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
}

// The symbol widens the size hint, so the layout is told as well as the painter. An empty name
// removes the symbol and its gap.
void StyledButton::setSymbol(const QString& name)
{
    symbolName_ = name;
    updateGeometry();
    update();
}

void StyledButton::setLabelFont(double pointSize, QFont::Weight weight)
{
    setFont(Theme::font(pointSize, weight));
    updateGeometry();
}

void StyledButton::setFocusShown(bool shown)
{
    focusShown_ = shown;
    update();
}

// Applies to the fill alone; paintEvent multiplies it by opacity() and then drops it again for the
// outline, ring and label.
double StyledButton::backgroundOpacity() const { return kind_ != Kind::secondary && isDown() ? 0.75 : 1.0; }

double StyledButton::opacity() const { return isEnabled() ? 1.0 : disabledOpacity; }

void StyledButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

QMargins StyledButton::padding() const { return kind_ == Kind::primary ? QMargins(15, 7, 15, 7) : QMargins(14, 6, 14, 6); }

QColor StyledButton::labelColor() const { return kind_ == Kind::secondary ? Theme::text() : QColor(Qt::white); }

QSize StyledButton::sizeHint() const
{
    // The symbol is a square as high as the font. With text 40 wide, a font 15 high and a symbol,
    // a primary button is 40 + 15 + 5 + 30 = 90 by 29, and a gradient one 40 + 20 + 28 + 6 = 94 by
    // 33.
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (!symbolName_.isEmpty()) {
        width += metrics.height() + symbolGap;
    }
    const QMargins margins = padding();
    const int glow = kind_ == Kind::gradient ? 2 * glowMargin : 0;
    return {width + margins.left() + margins.right() + glow, metrics.height() + margins.top() + margins.bottom() + glow};
}

QSize StyledButton::minimumSizeHint() const { return sizeHint(); }

void StyledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setOpacity(opacity());
    if (kind_ == Kind::gradient) {
        // The body sits one pixel high, 2 from the top and 4 from the bottom, because the glow is
        // shifted one down: its widest outline, 3 pixels out, then just touches the widget's
        // edges.
        shape = QRectF(rect()).adjusted(glowMargin, glowMargin - 1, -glowMargin, -glowMargin - 1);
        // A soft glow: a few widening outlines of accent at falling opacity.
        QColor glow = Theme::accent();
        // Widest first: the alphas are 0.0875, 0.175 and 0.2625 for steps 3, 2 and 1. The halos
        // are filled over one another, so the glow thickens towards the body.
        for (int step = glowMargin; step >= 1; --step) {
            glow.setAlphaF(static_cast<float>(0.35 / (glowMargin + 1) * (glowMargin + 1 - step)));
            QPainterPath halo;
            halo.addRoundedRect(shape.translated(0, 1).adjusted(-step, -step, step, step), cornerRadius + step, cornerRadius + step);
            painter.fillPath(halo, glow);
        }
    }
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.setOpacity(opacity() * backgroundOpacity());
    switch (kind_) {
    case Kind::primary: painter.fillPath(path, Theme::accent()); break;
    case Kind::secondary: painter.fillPath(path, Theme::panel()); break;
    case Kind::gradient: {
        QLinearGradient gradient(shape.topLeft(), shape.bottomRight());
        gradient.setColorAt(0, Theme::accent());
        gradient.setColorAt(1, Theme::titleClip());
        painter.fillPath(path, gradient);
        break;
    }
    }
    // Back to the whole button's opacity, so a press dims the fill but leaves the label at full
    // strength.
    painter.setOpacity(opacity());
    if (kind_ == Kind::secondary) {
        painter.setPen(QPen(Theme::hairlineStrong(), 1));
        painter.drawPath(path);
    }
    if (hasFocus() || focusShown_) {
        // Inside the edge, in a colour the fill does not have (the accent on
        // the panel, white on the accent).
        Theme::drawFocusRing(painter, shape.adjusted(0.75, 0.75, -0.75, -0.75), cornerRadius - 1.5,
                             kind_ == Kind::secondary ? Theme::accent() : QColor(255, 255, 255, 235));
    }
    const QFontMetrics metrics(font());
    // Zero also stands for no symbol in the steps below.
    const int symbolSize = symbolName_.isEmpty() ? 0 : metrics.height();
    const int contentWidth = metrics.horizontalAdvance(text()) + (symbolSize > 0 ? symbolSize + symbolGap : 0);
    // Centred on the body, not on the widget, so a gradient button's label follows its raised
    // shape.
    int x = static_cast<int>(shape.center().x() - contentWidth / 2.0);
    if (symbolSize > 0) {
        const int y = static_cast<int>(shape.center().y() - symbolSize / 2.0);
        // The pixel ratio is passed on so that the symbol is rendered at the screen's own
        // resolution.
        painter.drawPixmap(x, y, Theme::symbol(symbolName_, symbolSize, labelColor(), devicePixelRatioF()));
        x += symbolSize + symbolGap;
    }
    painter.setFont(font());
    painter.setPen(labelColor());
    painter.drawText(QRectF(x, shape.top(), contentWidth, shape.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace velmora::app
