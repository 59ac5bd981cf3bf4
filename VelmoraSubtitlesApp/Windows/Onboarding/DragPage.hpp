#pragma once

#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/TimedLoop.hpp"

namespace velmora::app {

class AnimatedValue;

// The guide's page on bringing a project in: a document chip travels from a
// miniature Final Cut Pro window into the drop zone and drops into it, every
// 3.3 s while the page is on screen.
class DragPage final : public OnboardingPage {
    Q_OBJECT
public:
    DragPage(const Localizer& text, Clock& clock, QWidget* parent = nullptr);

    // 0 over the editor mock, 1 over the drop zone, 2 dropped.
    [[nodiscard]] int phase() const noexcept { return phase_; }

protected:
    void paintIllustration(QPainter& painter, const QRectF& area) override;
    void appear() override;
    void disappear() override;

private:
    void setPhase(int phase);

    int phase_ = 0;
    AnimatedValue* travel_;
    AnimatedValue* drop_;
    QString editorTitle_;
    QString zoneTitle_;
    QString chipTitle_;
    TimedLoop loop_;
};

} // namespace velmora::app
