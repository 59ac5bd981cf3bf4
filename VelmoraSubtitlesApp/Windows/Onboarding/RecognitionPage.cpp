/*
 * Shows a pulsing waveform above a sentence that fills in word by word. Two separate sources drive
 * it: loop_ steps the number of visible words through setVisibleWords, which retargets one
 * AnimatedValue per word, while pulse_ requests repaints and barHeight works out the bars from
 * pulseTime_. Both end in redraw, and paintIllustration reads the current state. appear starts the
 * two and disappear stops them.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/RecognitionPage.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/AnimatedValue.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// The array's length sets both the number of steps in a pass and the number of animated values, so
// a word added here needs no other change in the code. Each word is a localization key of its own.
constexpr const char* wordKeys[] = {"Привет!", "Сегодня", "покажу,", "как", "я", "монтирую."};
constexpr double restingBar = 6;
// Time for one way, rest to full; a whole beat takes 1.1 s.
constexpr double pulseSeconds = 0.55;
constexpr double barDelay = 0.06;

std::vector<TimedLoop::Step> wordPass(const std::function<void(int)>& show)
{
    // The delays add up to 600 + 5 * 280 + 1880 = 3880 ms. The closing step has no action: it
    // keeps the sentence up until show(0) opens the next pass.
    std::vector<TimedLoop::Step> steps{{0ms, [show] { show(0); }}};
    for (int count = 1; count <= static_cast<int>(std::size(wordKeys)); ++count) {
        steps.push_back({count == 1 ? 600ms : 280ms, [show, count] { show(count); }});
    }
    steps.push_back({280ms + 1600ms, {}});
    return steps;
}

} // namespace

const std::vector<double>& RecognitionPage::bars()
{
    static const std::vector<double> heights = {10, 22, 30, 18, 34, 26, 12, 28, 36, 20, 14, 30, 24, 16, 32, 22, 10, 26, 18, 12};
    return heights;
}

RecognitionPage::RecognitionPage(const Localizer& text, Clock& clock, QWidget* parent)
    : OnboardingPage(text, "Локальное распознавание речи",
                     "Whisper работает на процессоре вашего компьютера.\nБез интернета, без подписок, с таймкодами каждого слова.", 26,
                     QSize(420, 108), parent),
      pulse_(new QVariantAnimation(this)),
      loop_(clock, wordPass([this](int count) { setVisibleWords(count); }))
{
    setObjectName("recognitionPage");
    for (const char* key : wordKeys) {
        words_.push_back(localized(key));
        auto* shown = new AnimatedValue(0, this);
        connect(shown, &AnimatedValue::changed, this, [this] { redraw(); });
        wordShown_.push_back(shown);
    }
    // The animated value itself is not read; the endless animation serves as a source of repaints
    // while the page is shown.
    pulse_->setStartValue(0.0);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(1000);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this] { redraw(); });
}

void RecognitionPage::appear()
{
    animating_ = true;
    // Restarts the time, so the wave begins from rest whenever the page is shown.
    pulseTime_.start();
    pulse_->start();
    loop_.start();
}

void RecognitionPage::disappear()
{
    loop_.stop();
    pulse_->stop();
}

void RecognitionPage::setVisibleWords(int count)
{
    visibleWords_ = count;
    for (std::size_t index = 0; index < wordShown_.size(); ++index) {
        const double target = static_cast<int>(index) < count ? 1 : 0;
        // Words whose target stays the same are left alone, so a fade under way is not begun again
        // by the next step.
        if (wordShown_[index]->target() != target) {
            wordShown_[index]->animateTo(target, AnimatedValue::EaseOut{0.3});
        }
    }
    redraw();
}

double RecognitionPage::barHeight(std::size_t index) const
{
    const double full = bars()[index];
    if (!animating_ || !pulseTime_.isValid()) {
        return restingBar;
    }
    // An ease-in-out from rest to full and back, repeated, each bar 0.06 s
    // behind the one before it.
    const double elapsed = pulseTime_.elapsed() / 1000.0 - barDelay * static_cast<double>(index);
    // Bars further right wait their turn at rest; the last of the 20 starts after 19 * 0.06 = 1.14
    // s.
    if (elapsed <= 0) {
        return restingBar;
    }
    // cycle runs from 0 to 2 and is folded at 1. At 0.275 s it is 0.5 on the way up, and at 0.825
    // s it is 1.5, which folds back to 0.5 on the way down, so both give the same height.
    const double cycle = std::fmod(elapsed, 2 * pulseSeconds) / pulseSeconds;
    const double rise = cycle <= 1 ? cycle : 2 - cycle;
    return restingBar + (full - restingBar) * easeInOut(rise);
}

void RecognitionPage::paintIllustration(QPainter& painter, const QRectF& area)
{
    QPainterPath card;
    card.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(card, Theme::inset());
    painter.setPen(QPen(Theme::hairline(), 1));
    painter.drawPath(card);

    // 20 bars of 4 with 19 gaps of 3 make 137; the step of 7 below is one bar and one gap.
    const double barsWidth = static_cast<double>(bars().size()) * 4 + static_cast<double>(bars().size() - 1) * 3;
    const double waveTop = area.top() + 18;
    double x = area.center().x() - barsWidth / 2;
    painter.setPen(Qt::NoPen);
    for (std::size_t index = 0; index < bars().size(); ++index) {
        const double height = barHeight(index);
        QPainterPath bar;
        // Centred in a band 40 high, so a bar grows both up and down: at rest, 6 high, it starts
        // 17 below waveTop.
        bar.addRoundedRect(QRectF(x, waveTop + (40 - height) / 2, 4, height), 1.5, 1.5);
        painter.fillPath(bar, QColor::fromRgbF(0.357f, 0.659f, 0.961f));
        x += 7;
    }

    const QFont font = Theme::font(13, QFont::Medium);
    const QFontMetricsF metrics(font);
    // Measures the whole sentence, hidden words included, so the words already shown do not shift
    // as others come in.
    double lineWidth = 0;
    for (const QString& word : words_) {
        lineWidth += metrics.horizontalAdvance(word);
    }
    lineWidth += 5 * static_cast<double>(words_.size() - 1);
    painter.setFont(font);
    const double baseline = waveTop + 40 + 14 + metrics.ascent();
    x = area.center().x() - lineWidth / 2;
    for (std::size_t index = 0; index < words_.size(); ++index) {
        const double shown = std::clamp(wordShown_[index]->value(), 0.0, 1.0);
        if (shown > 0) {
            // A hidden word is blurred: copies spread over up to 4 points
            // while it fades, one sharp copy once it is in.
            const double spread = 4 * (1 - shown);
            QColor colour = Theme::text();
            // The sharp copy takes over once shown is above 0.875, where 4 * (1 - 0.875) = 0.5.
            if (spread < 0.5) {
                colour.setAlphaF(shown);
                painter.setPen(colour);
                painter.drawText(QPointF(x, baseline), words_[index]);
            } else {
                // The four copies share the opacity. With shown at 0.5 each has an alpha of 0.125,
                // and the halved shift puts it 1 away from the word's place.
                colour.setAlphaF(shown / 4);
                painter.setPen(colour);
                for (const QPointF shift : {QPointF(-spread, 0), QPointF(spread, 0), QPointF(0, -spread), QPointF(0, spread)}) {
                    painter.drawText(QPointF(x, baseline) + shift * 0.5, words_[index]);
                }
            }
        }
        x += metrics.horizontalAdvance(words_[index]) + 5;
    }
}

} // namespace velmora::app
