/*
 * Draws a strip from values pushed in through the setters and turns pointer positions back into
 * times. Painting and seeking share the static geometry functions, so a reported time lies at the
 * same x at which the playhead is drawn for it. A seek only calls the handler: the playhead moves
 * when setCurrentTime is called. While the duration is not above zero, only the background is
 * painted and clicks are dropped.
 */
#include "VelmoraSubtitlesApp/Preview/TimelineWaveformView.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora::app {

TimelineWaveformView::TimelineWaveformView(SeekHandler onSeek, QWidget* parent) : QWidget(parent), onSeek_(std::move(onSeek))
{
    setFixedHeight(64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TimelineWaveformView::setSamples(std::vector<float> samples)
{
    samples_ = std::move(samples);
    update();
}

void TimelineWaveformView::setDuration(double seconds)
{
    duration_ = seconds;
    update();
}

void TimelineWaveformView::setCurrentTime(double seconds)
{
    if (seconds != currentTime_) {
        currentTime_ = seconds;
        update();
    }
}

void TimelineWaveformView::setDrafts(DraftList drafts)
{
    drafts_ = std::move(drafts);
    update();
}

void TimelineWaveformView::setSelectedID(std::optional<platform::UUID> id)
{
    selectedID_ = id;
    update();
}

double TimelineWaveformView::sampleX(std::size_t index, std::size_t count, double w)
{
    // Spreads the samples from 0 to w inclusive: of 5 samples over 100 pixels, index 1 lands at
    // 25. Holding the count at 2 or more lets a single sample divide by 1 instead of 0.
    return static_cast<double>(index) / static_cast<double>(std::max<std::size_t>(count, 2) - 1) * w;
}

QRectF TimelineWaveformView::barRect(double start, double end, double duration, double w, double h)
{
    // The duration must be above zero, which paintEvent checks first. A draft of 0.1 s in 600 s
    // would be 0.13 pixels wide on an 800 pixel strip, so the width is held at 1 to keep it
    // visible.
    return {start / duration * w, h - 15, std::max((end - start) / duration * w, 1.0), 11};
}

double TimelineWaveformView::playheadX(double currentTime, double duration, double w)
{
    return std::max(std::min(currentTime, duration), 0.0) / duration * w;
}

std::optional<double> TimelineWaveformView::seekTime(double x, double w, double duration)
{
    // Negated comparisons also catch a duration that is not a number.
    if (!(duration > 0) || !(w > 0)) {
        return std::nullopt;
    }
    // A drag may leave the widget, so x is held to its edges: x = 250 on a strip 200 wide with 60
    // s of media gives 60.
    return duration * std::max(std::min(x, w), 0.0) / w;
}

void TimelineWaveformView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    QPainterPath shape;
    shape.addRoundedRect(rect(), 6, 6);
    painter.setClipPath(shape);
    painter.fillRect(rect(), Theme::inset());
    if (!(duration_ > 0)) {
        return;
    }
    if (!samples_.empty()) {
        QPainterPath lines;
        for (std::size_t index = 0; index < samples_.size(); ++index) {
            const double x = sampleX(index, samples_.size(), w);
            // Peaks are raised 3.5 times and capped, so anything from about 0.29 up has full
            // height. At h = 64 that is 20.48 either side of 26.88, ending at 47.36, just above
            // the bars, which begin at 49.
            const double a = std::min(static_cast<double>(samples_[index]) * 3.5, 1.0) * h * 0.32;
            lines.moveTo(x, 0.42 * h - a);
            lines.lineTo(x, 0.42 * h + a);
        }
        QColor accent = Theme::accent();
        accent.setAlphaF(0.75F);
        painter.strokePath(lines, QPen(accent, 1));
    }
    QColor clip = Theme::titleClip();
    clip.setAlphaF(0.55F);
    for (const auto& draft : drafts_) {
        QPainterPath bar;
        bar.addRoundedRect(barRect(draft.start, draft.end, duration_, w, h), 2, 2);
        painter.fillPath(bar, selectedID_ && *selectedID_ == draft.id ? Theme::accent() : clip);
    }
    const double x = playheadX(currentTime_, duration_, w);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(QPointF(x, 0), QPointF(x, h));
}

void TimelineWaveformView::seekAt(double x)
{
    // Calling an empty std::function throws, so a missing handler is passed over.
    if (const auto time = seekTime(x, width(), duration_); time && onSeek_) {
        onSeek_(*time);
    }
}

void TimelineWaveformView::mousePressEvent(QMouseEvent* event) { seekAt(event->position().x()); }

void TimelineWaveformView::mouseMoveEvent(QMouseEvent* event)
{
    // A press seeks with any button, a drag only while the left one is held.
    if ((event->buttons() & Qt::LeftButton) != 0) {
        seekAt(event->position().x());
    }
}

} // namespace velmora::app
