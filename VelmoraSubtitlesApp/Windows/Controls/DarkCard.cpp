/*
 * Paints a rounded, outlined panel around one content widget held in a padded layout. paintEvent()
 * and resizeEvent() take their outline from the same cardShape(), so the painted card and the mask
 * agree.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace velmora::app {
namespace {

constexpr double cornerRadius = 8.0;

QPainterPath cardShape(const QRectF& bounds)
{
    QPainterPath path;
    path.addRoundedRect(bounds, cornerRadius, cornerRadius);
    return path;
}

} // namespace

DarkCard::DarkCard(int padding, QWidget* content, QWidget* parent) : QWidget(parent), content_(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    // The layout makes content a child of the card, which then deletes it.
    layout->addWidget(content);
}

void DarkCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, the 1 wide pen covers whole pixels at the edge instead of losing its
    // outer half.
    const QPainterPath path = cardShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillPath(path, Theme::panel());
    painter.setPen(QPen(Theme::hairline(), 1));
    painter.drawPath(path);
}

void DarkCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Content drawn edge to edge (padding 0) still ends at the rounded corners.
    setMask(QRegion(cardShape(QRectF(rect())).toFillPolygon().toPolygon()));
}

} // namespace velmora::app
