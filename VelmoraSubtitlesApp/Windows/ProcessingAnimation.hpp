#pragma once

#include <QTimer>
#include <QWidget>

namespace velmora::app {

class Clock;

// Seven bouncing bars, 34 x 30, shown while generation runs. Every value
// comes from the clock's time; the frame timer runs only while visible.
class ProcessingAnimation : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingAnimation(const Clock& clock, QWidget* parent = nullptr);

    // Bar i's height at t seconds: 7 + 18 |sin(0.8 i + 5 t)|, 7 to 25.
    [[nodiscard]] static double barHeight(int bar, double seconds);
    [[nodiscard]] bool isAnimating() const { return frames_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const Clock& clock_;
    QTimer frames_;
};

// Seconds of a clock's time as the animations read it.
[[nodiscard]] double animationSeconds(const Clock& clock);

} // namespace velmora::app
