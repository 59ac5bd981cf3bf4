#pragma once

#include <QRectF>
#include <QWidget>

// moc cannot parse the C++20 concept headers this includes.
#ifndef Q_MOC_RUN
#include "VelmoraSubtitlesApp/Project/DraftList.hpp"
#endif

#include <functional>
#include <optional>
#include <vector>

namespace velmora::app {

// The strip under the picture: the waveform's peaks, one bar per subtitle
// (the selected one in the accent colour) and the playhead. A click or a
// drag reports the time under the pointer through onSeek.
class TimelineWaveformView final : public QWidget {
    Q_OBJECT

public:
    using SeekHandler = std::function<void(double seconds)>;

    explicit TimelineWaveformView(SeekHandler onSeek, QWidget* parent = nullptr);

    void setSamples(std::vector<float> samples);
    void setDuration(double seconds);
    void setCurrentTime(double seconds);
    // Shares the model's drafts: a copy of the list is one of pointers.
    void setDrafts(DraftList drafts);
    void setSelectedID(std::optional<platform::UUID> id);

    // Geometry of the strip, width w and height h.
    [[nodiscard]] static double sampleX(std::size_t index, std::size_t count, double w);
    [[nodiscard]] static QRectF barRect(double start, double end, double duration, double w, double h);
    [[nodiscard]] static double playheadX(double currentTime, double duration, double w);
    // The time under a pointer at x; none without media.
    [[nodiscard]] static std::optional<double> seekTime(double x, double w, double duration);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void seekAt(double x);

    SeekHandler onSeek_;
    std::vector<float> samples_;
    double duration_ = 0;
    double currentTime_ = 0;
    DraftList drafts_;
    std::optional<platform::UUID> selectedID_;
};

} // namespace velmora::app
