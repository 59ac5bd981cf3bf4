/*
 * Paints a single line of text, shortened to the label's present width. The full text is kept and
 * serves as the tool tip; the cut form is worked out at each paint, so a resize needs no
 * bookkeeping.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/ElidedLabel.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>

namespace velmora::app {

ElidedLabel::ElidedLabel(double pointSize, QFont::Weight weight, const QColor& color, QWidget* parent) : QWidget(parent), color_(color)
{
    setFont(Theme::font(pointSize, weight));
    // Ignored lets a layout make the label narrower than its text, and wider too.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (text_ == text) {
        return;
    }
    text_ = text;
    setToolTip(text);
    // sizeHint() depends on the text, so layouts have to ask again.
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    // Line breaks of the data would make a second line.
    QString line = text_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Works on a copy, so text() and the tool tip keep their line breaks.
    return fontMetrics().elidedText(line, Qt::ElideRight, width());
}

void ElidedLabel::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(rect(), static_cast<int>(alignment_), shownText());
}

} // namespace velmora::app
