#pragma once

#include "VelmoraSubtitlesApp/Project/Timer.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingPage.hpp"

#include <QPixmap>

namespace velmora::app {

class AnimatedValue;
class Clock;

// The guide's first page: the icon grows from 0.7 and fades in with the
// privacy badge, 0.1 s after the page comes on screen (a spring of 0.7 s,
// damping 0.65).
class WelcomePage final : public OnboardingPage {
    Q_OBJECT
public:
    WelcomePage(const Localizer& text, Clock& clock, QWidget* parent = nullptr);
    ~WelcomePage() override;

    [[nodiscard]] bool appeared() const noexcept { return appeared_; }

protected:
    void paintIllustration(QPainter& painter, const QRectF& area) override;
    void appear() override;
    void disappear() override;

private:
    Clock& clock_;
    Timer delay_;
    bool appeared_ = false;
    AnimatedValue* entrance_;
    QPixmap icon_;
    QWidget* badge_;
};

} // namespace velmora::app
