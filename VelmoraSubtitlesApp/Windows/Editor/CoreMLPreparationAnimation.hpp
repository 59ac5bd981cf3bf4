#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/FrameAnimation.hpp"

#include <QPixmap>

namespace velmora::app {

// The emblem of the model-preparation popup, 112 x 112: three rings growing
// from 52 to 106 while they fade, a third of a cycle apart, around an accent
// tile with the brain symbol.
class CoreMLPreparationAnimation : public FrameAnimation {
    Q_OBJECT
public:
    explicit CoreMLPreparationAnimation(const Clock& clock, QWidget* parent = nullptr);

    // Ring i's phase at t seconds: the fraction of i/3 + 0.55 t, in [0, 1).
    [[nodiscard]] static double ringPhase(int ring, double seconds);
    [[nodiscard]] static double ringDiameter(double phase) { return 52.0 + 54.0 * phase; }
    [[nodiscard]] static double ringOpacity(double phase) { return 0.45 * (1.0 - phase); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Rendered once, not every frame.
    QPixmap brain_;
};

} // namespace velmora::app
