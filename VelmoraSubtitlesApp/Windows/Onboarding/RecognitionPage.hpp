#pragma once

#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/TimedLoop.hpp"

#include <QElapsedTimer>

#include <vector>

class QVariantAnimation;

namespace velmora::app {

class AnimatedValue;

// The guide's page on local recognition: a pulsing waveform over a sentence
// whose words appear one by one (one more every 0.28 s after 0.6 s), held
// for 1.6 s, then gone together; 3.88 s a pass.
class RecognitionPage final : public OnboardingPage {
    Q_OBJECT
public:
    RecognitionPage(const Localizer& text, Clock& clock, QWidget* parent = nullptr);

    [[nodiscard]] int visibleWords() const noexcept { return visibleWords_; }
    [[nodiscard]] bool animating() const noexcept { return animating_; }
    [[nodiscard]] static const std::vector<double>& bars();

protected:
    void paintIllustration(QPainter& painter, const QRectF& area) override;
    void appear() override;
    void disappear() override;

private:
    void setVisibleWords(int count);
    [[nodiscard]] double barHeight(std::size_t index) const;

    bool animating_ = false;
    int visibleWords_ = 0;
    std::vector<QString> words_;
    std::vector<AnimatedValue*> wordShown_;
    // Only the waveform's pulse runs on the display's time; it follows no loop.
    QVariantAnimation* pulse_;
    QElapsedTimer pulseTime_;
    TimedLoop loop_;
};

} // namespace velmora::app
