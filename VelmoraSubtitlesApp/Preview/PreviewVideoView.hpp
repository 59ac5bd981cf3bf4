#pragma once

#include "VelmoraSubtitlesApp/Preview/SubtitleVideoOverlay.hpp"

#include <QImage>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace velmora::app {

// The picture row of the media card: the frame at the playhead (letterboxed
// on black), the subtitle over it, the preparing indicator and the problem
// text, all in one paint. Takes no clicks.
class PreviewVideoView final : public QWidget {
    Q_OBJECT

public:
    explicit PreviewVideoView(QWidget* parent = nullptr);

    void setFrame(const QImage& frame);
    void setOverlay(std::optional<SubtitleVideoOverlay> overlay);
    // An empty label hides the indicator.
    void setPreparing(const QString& label);
    void setError(const QString& text);

    // Where the gliding karaoke box stands now (for tests and screenshots).
    [[nodiscard]] std::optional<QRectF> shownBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void moveBox(const std::optional<QRectF>& target, double key, double seconds);

    QImage frame_;
    std::optional<SubtitleVideoOverlay> overlay_;
    QString preparing_;
    QString error_;
    QVariantAnimation boxAnimation_;
    std::optional<QRectF> box_;
    double boxKey_ = -1;
    QTimer spinner_;
    int spinnerStep_ = 0;
};

} // namespace velmora::app
