#pragma once

#include <QTimer>
#include <QWidget>

namespace velmora::app {

class Clock;

// A widget drawn from the clock's time: it repaints about once a display
// frame, and only while it is visible.
class FrameAnimation : public QWidget {
    Q_OBJECT
public:
    [[nodiscard]] bool isAnimating() const { return frames_.isActive(); }

protected:
    explicit FrameAnimation(const Clock& clock, QWidget* parent = nullptr);

    // Seconds of the clock's time, as the subclass paints it.
    [[nodiscard]] double clockSeconds() const;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const Clock& clock_;
    QTimer frames_;
};

} // namespace velmora::app
