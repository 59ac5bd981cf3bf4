#pragma once

#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/TimedLoop.hpp"

#include <vector>

namespace velmora::app {

class AnimatedValue;

// The guide's page on the way back: five titles drop onto a timeline one
// every 0.22 s after 0.7 s, stay, and rise away together; 4 s a pass.
class ExportPage final : public OnboardingPage {
    Q_OBJECT
public:
    ExportPage(const Localizer& text, Clock& clock, QWidget* parent = nullptr);

    [[nodiscard]] int droppedTitles() const noexcept { return droppedTitles_; }
    [[nodiscard]] static const std::vector<double>& titleWidths();

protected:
    void paintIllustration(QPainter& painter, const QRectF& area) override;
    void appear() override;
    void disappear() override;

private:
    void setDroppedTitles(int count);

    int droppedTitles_ = 0;
    std::vector<AnimatedValue*> placed_;
    TimedLoop loop_;
};

} // namespace velmora::app
