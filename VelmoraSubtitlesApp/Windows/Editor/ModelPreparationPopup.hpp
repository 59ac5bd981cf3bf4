#pragma once

#include "VelmoraSubtitlesApp/Project/Clock.hpp"

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QGraphicsOpacityEffect;
class QLabel;

namespace velmora::app {

class Localizer;

// The card over the dimmed editor while the speech model is loaded: what
// happens, the engine's status, the time since `startedAt` (redrawn every
// second while visible) and a button that hides it. Fills the area it is
// given; the card stays centred.
class ModelPreparationPopup : public QWidget {
    Q_OBJECT
public:
    ModelPreparationPopup(const Localizer& text, const Clock& clock, Clock::TimePoint startedAt, std::function<void()> onDismiss,
                          QWidget* parent = nullptr);

    void setStatus(const QString& status);
    void setStartedAt(Clock::TimePoint startedAt);
    // 0 hidden to 1 shown: the dimming's and the card's opacity, the card
    // scaled from 0.96 about its centre.
    void setPresentation(double presentation);
    [[nodiscard]] double presentation() const noexcept { return presentation_; }
    // Redraws the elapsed block now (the timer does once a second).
    void refreshElapsed();

    // Whole seconds from `startedAt` to `now`; 0 below 1 and for a start
    // in the future.
    [[nodiscard]] static std::int64_t elapsedSeconds(Clock::TimePoint now, Clock::TimePoint startedAt);
    // "Прошло: 1:05" (minutes not wrapped into hours).
    [[nodiscard]] static std::string elapsedText(const Localizer& text, std::int64_t seconds);
    struct Reassurance {
        std::string key;
        QColor color;
    };
    // The text that speaks of 90 seconds before them, the other from then on.
    [[nodiscard]] static Reassurance reassurance(std::int64_t seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeCard();

    const Localizer& text_;
    const Clock& clock_;
    Clock::TimePoint startedAt_;
    double presentation_ = 1.0;
    QWidget* card_;
    QGraphicsOpacityEffect* cardOpacity_;
    QLabel* status_;
    QLabel* elapsed_;
    QLabel* reassurance_;
    QTimer seconds_;
};

} // namespace velmora::app
