#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

// The symbols are compiled into this static library; a linker keeps them
// only when they are registered by name.
static void registerSymbols() { Q_INIT_RESOURCE(Icons); }

namespace velmora::app::Theme {
namespace {

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
}

// Watches the application's events until the first paint, then has the icon
// set on the next turn of the event loop and goes.
class FirstPaintWatcher final : public QObject {
public:
    explicit FirstPaintWatcher(QApplication& application) : QObject(&application) { application.installEventFilter(this); }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, parent(), [] { QApplication::setWindowIcon(QIcon(symbol(applicationIconName, 256))); });
            deleteLater();
        }
        return false;
    }
};

// Fusion marks the focus with a frame of the highlight at a third of its
// opacity, which all but vanishes on the dark cards, and a push button with
// a darker highlight round its edge, faint on a light palette. Both get the
// theme's ring instead, as Fusion only once the keyboard has moved the focus.
class FocusRingStyle final : public QProxyStyle {
public:
    FocusRingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const bool keyboard = (option->state & State_KeyboardFocusChange) != 0 && (option->state & State_HasFocus) != 0;
        if (element == PE_FrameFocusRect) {
            // A push button drawn by a style sheet frames its text alone: its
            // ring goes inside its edge, as a StyledButton's, clear of the text.
            const bool button = qobject_cast<const QPushButton*>(widget) != nullptr;
            if ((option->state & State_KeyboardFocusChange) != 0) {
                drawFocusRing(*painter, button ? QRectF(widget->rect()) : QRectF(option->rect), 3);
            }
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element == PE_PanelButtonCommand && keyboard) {
            drawFocusRing(*painter, QRectF(option->rect).adjusted(1, 1, -1, -1), 2);
        }
    }
};

QColor white(double opacity) { return QColor::fromRgbF(1.0F, 1.0F, 1.0F, static_cast<float>(opacity)); }

} // namespace

QColor window() { return rgb(0.118, 0.118, 0.125); }
QColor panel() { return rgb(0.157, 0.157, 0.169); }
QColor panelAlt() { return rgb(0.137, 0.137, 0.149); }
QColor inset() { return rgb(0.102, 0.102, 0.110); }
QColor text() { return rgb(0.910, 0.910, 0.918); }
QColor textDim() { return rgb(0.608, 0.608, 0.631); }
QColor textFaint() { return rgb(0.431, 0.431, 0.455); }
QColor accent() { return rgb(0.204, 0.471, 0.965); }
QColor titleClip() { return rgb(0.663, 0.561, 0.867); }
QColor userEdited() { return rgb(0.745, 0.506, 1.0); }
QColor ok() { return rgb(0.196, 0.843, 0.294); }
QColor hairline() { return white(0.08); }
QColor hairlineStrong() { return white(0.14); }

QFont font(double pointSize, QFont::Weight weight)
{
    QFont result;
    // The design's points are device-independent pixels; Qt's points are
    // 1/72 inch and would come out a third larger at 96 dpi.
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize))));
    result.setWeight(weight);
    return result;
}

QFont monospaceFont(double pointSize, QFont::Weight weight)
{
    QFont result = font(pointSize, weight);
    result.setFamily(QStringLiteral("monospace"));
    result.setStyleHint(QFont::Monospace);
    // Debian's monospace, DejaVu Sans Mono, hints the stems of Ш and Щ into
    // one solid block at 8 and 10 pixels (the log's 9.5 points); 9 pixels
    // keeps them legible.
    const int pixels = result.pixelSize();
    if ((pixels == 8 || pixels == 10) && QFontInfo(result).family() == QStringLiteral("DejaVu Sans Mono")) {
        result.setPixelSize(9);
    }
    return result;
}

void styleScrollBars(QAbstractScrollArea& area)
{
    // The platform's bars are light grey with arrows, out of place on the dark cards.
    static const QString style = QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
                                                "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
                                                "QScrollBar::handle { background: rgba(255, 255, 255, 46); border-radius: 2px; }"
                                                "QScrollBar::handle:hover { background: rgba(255, 255, 255, 82); }"
                                                "QScrollBar::handle:vertical { min-height: 24px; }"
                                                "QScrollBar::handle:horizontal { min-width: 24px; }"
                                                "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                                                "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    area.verticalScrollBar()->setStyleSheet(style);
    area.horizontalScrollBar()->setStyleSheet(style);
}

void setTextColor(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

QLabel* wrappedLabel(double pointSize, QFont::Weight weight, const QColor& color, const QString& text)
{
    auto* label = new QLabel(text);
    label->setFont(font(pointSize, weight));
    setTextColor(*label, color);
    label->setWordWrap(true);
    return label;
}

void drawFocusRing(QPainter& painter, const QRectF& bounds, double radius, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    const double inside = focusRingWidth / 2;
    painter.drawRoundedRect(bounds.adjusted(inside, inside, -inside, -inside), radius, radius);
    painter.restore();
}

void fillWithWindowColour(QWidget& widget)
{
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, window());
    widget.setPalette(palette);
}

void apply(QApplication& application)
{
    application.setStyle(new FocusRingStyle);
    QPalette palette;
    palette.setColor(QPalette::Window, window());
    palette.setColor(QPalette::Base, inset());
    palette.setColor(QPalette::AlternateBase, panelAlt());
    palette.setColor(QPalette::Button, panel());
    palette.setColor(QPalette::WindowText, text());
    palette.setColor(QPalette::Text, text());
    palette.setColor(QPalette::ButtonText, text());
    palette.setColor(QPalette::ToolTipBase, panel());
    palette.setColor(QPalette::ToolTipText, text());
    palette.setColor(QPalette::PlaceholderText, textFaint());
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, textFaint());
    palette.setColor(QPalette::Disabled, QPalette::Text, textFaint());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, textFaint());
    application.setPalette(palette);
}

QPixmap symbol(const QString& name, int size, const QColor& tint, double pixelRatio)
{
    static const bool registered = (registerSymbols(), true);
    (void)registered;
    // Rows and buttons ask for the same few symbols again and again: each parse and render of
    // the SVG costs about as much as the widget that shows it.
    const QString key = QStringLiteral("velmora-symbol:%1:%2:%3:%4")
                            .arg(name)
                            .arg(size)
                            .arg(tint.isValid() ? tint.name(QColor::HexArgb) : QStringLiteral("-"))
                            .arg(pixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    const int pixels = static_cast<int>(std::ceil(size * pixelRatio));
    pixmap = QPixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    if (tint.isValid()) {
        // Keeps the symbol's shape and shading (alpha), takes the tint's colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(pixmap.rect(), tint);
    }
    painter.end();
    pixmap.setDevicePixelRatio(pixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void setApplicationIconAfterFirstPaint(QApplication& application) { new FirstPaintWatcher(application); }

} // namespace velmora::app::Theme
