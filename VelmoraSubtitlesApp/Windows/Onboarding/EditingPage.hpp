#pragma once

#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/TimedLoop.hpp"

namespace velmora::app {

class AnimatedValue;

// The guide's page on review: a doubtful word with its confidence is
// corrected after 1.5 s and reverts 2.2 s later; 3.7 s a pass.
class EditingPage final : public OnboardingPage {
    Q_OBJECT
public:
    EditingPage(const Localizer& text, Clock& clock, QWidget* parent = nullptr);

    [[nodiscard]] bool corrected() const noexcept { return corrected_; }

protected:
    void paintIllustration(QPainter& painter, const QRectF& area) override;
    void appear() override;
    void disappear() override;

private:
    void setCorrected(bool corrected);

    bool corrected_ = false;
    AnimatedValue* correction_;
    QString wrongWord_;
    QString rightWord_;
    QString rest_;
    QString doubt_;
    QString fixed_;
    TimedLoop loop_;
};

} // namespace velmora::app
