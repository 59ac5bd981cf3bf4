/*
 * Paints the preview picture in layers: black ground, letterboxed frame, subtitle overlay,
 * preparing spinner, then error text on top. Setters store their value and request a repaint, and
 * two timed sources, the box animation and the spinner timer, change box_ and spinnerStep_ between
 * repaints. The overlay supplies the word box for the current size, moveBox() decides whether it
 * glides or jumps, and paintEvent() hands the box as it stands to the overlay.
 */
#include "VelmoraSubtitlesApp/Preview/PreviewVideoView.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace velmora::app {

PreviewVideoView::PreviewVideoView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(170);
    setMaximumHeight(220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    boxAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&boxAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        box_ = value.toRectF();
        update();
    });
    spinner_.setInterval(80);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms.
        spinnerStep_ = (spinnerStep_ + 1) % 12;
        update();
    });
}

void PreviewVideoView::setFrame(const QImage& frame)
{
    frame_ = frame;
    update();
}

void PreviewVideoView::setOverlay(std::optional<SubtitleVideoOverlay> overlay)
{
    overlay_ = std::move(overlay);
    if (overlay_) {
        const auto shape = overlay_->layout(size());
        moveBox(shape.wordBox, shape.wordStart, overlay_->transitionSeconds());
    } else {
        moveBox(std::nullopt, -1, 0);
    }
    update();
}

// The key is the word's start time and tells a new word from a repeat; -1 stands for no word.
void PreviewVideoView::moveBox(const std::optional<QRectF>& target, double key, double seconds)
{
    if (!target) {
        boxAnimation_.stop();
        box_.reset();
        boxKey_ = -1;
        return;
    }
    // A repeated overlay for the same word must not restart its glide, so a running animation is
    // left to finish.
    if (key == boxKey_ && box_) {
        if (boxAnimation_.state() != QAbstractAnimation::Running) {
            box_ = target; // the picture was resized
        }
        return;
    }
    boxKey_ = key;
    // The box glides from the last word to the new one; a first box just appears.
    if (!box_ || seconds <= 0 || !isVisible()) {
        boxAnimation_.stop();
        box_ = target;
        return;
    }
    boxAnimation_.stop();
    boxAnimation_.setDuration(static_cast<int>(std::lround(seconds * 1000)));
    // Starting from the box as it stands lets a new word interrupt a glide without a jump; 0.12
    // seconds would become 120 ms.
    boxAnimation_.setStartValue(*box_);
    boxAnimation_.setEndValue(*target);
    boxAnimation_.start();
}

std::optional<QRectF> PreviewVideoView::shownBox() const { return box_; }

void PreviewVideoView::setPreparing(const QString& label)
{
    preparing_ = label;
    if (label.isEmpty()) {
        spinner_.stop();
    } else if (isVisible()) {
        spinner_.start();
    }
    update();
}

void PreviewVideoView::setError(const QString& text)
{
    error_ = text;
    update();
}

// setPreparing() starts no timer while the widget is hidden, so a label set then gets its spinner
// here.
void PreviewVideoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!preparing_.isEmpty()) {
        spinner_.start();
    }
}

void PreviewVideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The box stands where the word is at the new size; no glide for a resize.
    if (overlay_ && box_) {
        // Stopped first, or the next animation value would overwrite the box with one meant for
        // the old size.
        boxAnimation_.stop();
        box_ = overlay_->layout(size()).wordBox;
    }
}

void PreviewVideoView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    spinner_.stop();
    // This may leave the box midway; the next overlay for the same word puts it on target, as
    // nothing is running.
    boxAnimation_.stop();
}

void PreviewVideoView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const QRectF area = rect();
    painter.fillRect(area, Qt::black);
    if (!frame_.isNull()) {
        // A 400x400 frame in a 400x200 area becomes 200x200, with 100 pixels of black on either
        // side.
        QSizeF fitted = QSizeF(frame_.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2, fitted.width(),
                            fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame_);
    }
    if (overlay_) {
        overlay_->paint(painter, area, box_);
    }
    if (!preparing_.isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(area.center().x(), area.center().y() - 10);
        for (int spoke = 0; spoke < 12; ++spoke) {
            QColor colour = Theme::text();
            // Opacity runs from 0.25 to 1.0 around the ring. At step 3, spoke 2 gives 11 and is
            // brightest, while spoke 3 gives 0 and is faintest; adding 12 keeps the remainder from
            // going negative.
            colour.setAlphaF(static_cast<float>(0.25 + 0.75 * ((spoke - spinnerStep_ + 12) % 12) / 11.0));
            painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
            const double angle = spoke * 3.14159265358979 / 6;
            painter.drawLine(centre + QPointF(std::cos(angle) * 5, std::sin(angle) * 5),
                             centre + QPointF(std::cos(angle) * 9, std::sin(angle) * 9));
        }
        painter.setFont(Theme::font(11));
        painter.setPen(Theme::textDim());
        painter.drawText(QRectF(area.left(), centre.y() + 14, area.width(), 20), Qt::AlignHCenter | Qt::AlignTop, preparing_);
        painter.restore();
    }
    if (!error_.isEmpty()) {
        painter.save();
        painter.setFont(Theme::font(10));
        painter.setPen(QColor(255, 149, 0));
        painter.drawText(area.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, error_);
        painter.restore();
    }
}

} // namespace velmora::app
