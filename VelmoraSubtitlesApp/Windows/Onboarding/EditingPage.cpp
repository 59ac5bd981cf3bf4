/*
 * Draws a subtitle card on which a doubtful word is repeatedly corrected and put back. The timed
 * loop, running between appear() and disappear(), calls setCorrected(), which flips a flag at once
 * and lets an animated value follow. Each change of that value repaints the card: the value sets
 * the colours and fades, while the flag decides which word's width counts.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/EditingPage.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/AnimatedValue.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// Blends all four channels in a straight line: a red of 0.2 towards 0.6 at amount 0.5 gives 0.4.
// The amount must lie within 0 to 1, or a channel can leave the range that fromRgbF() accepts.
QColor mix(const QColor& from, const QColor& to, double amount)
{
    const auto blend = [amount](float a, float b) { return a + (b - a) * static_cast<float>(amount); };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()), blend(from.blueF(), to.blueF()),
                            blend(from.alphaF(), to.alphaF()));
}

// Multiplies the existing alpha instead of replacing it, so a half-transparent colour at 0.5 ends
// at 0.25.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

} // namespace

// The two waits make one pass of 1500 + 2200 = 3700 ms.
EditingPage::EditingPage(const Localizer& text, Clock& clock, QWidget* parent)
    : OnboardingPage(text, "Проверьте текст перед экспортом",
                     "Сомнительные слова подсвечены с процентом уверенности.\nДвойной клик — правка · пробел — плей/пауза · Ctrl+Z — "
                     "отмена.",
                     26, QSize(340, 86), parent),
      correction_(new AnimatedValue(0, this)),
      wrongWord_(localized("Далья,")),
      rightWord_(localized("Дарья,")),
      rest_(localized(" здравствуйте.")),
      doubt_(localized("Далья, 66%")),
      fixed_(localized("исправлено · Ctrl+Z вернёт как было")),
      loop_(clock, {{1500ms, [this] { setCorrected(true); }}, {2200ms, [this] { setCorrected(false); }}})
{
    setObjectName("editingPage");
    connect(correction_, &AnimatedValue::changed, this, [this] { redraw(); });
}

void EditingPage::appear() { loop_.start(); }

void EditingPage::disappear() { loop_.stop(); }

void EditingPage::setCorrected(bool corrected)
{
    corrected_ = corrected;
    if (corrected) {
        correction_->animateTo(1, Spring{0.4, 1.0});
    } else {
        correction_->animateTo(0, AnimatedValue::EaseOut{0.3});
    }
    redraw();
}

void EditingPage::paintIllustration(QPainter& painter, const QRectF& area)
{
    // Clamped because the value serves as alpha, opacity and blend amount below, none of which may
    // leave 0 to 1 if the spring overshoots.
    const double amount = std::clamp(correction_->value(), 0.0, 1.0);
    QPainterPath card;
    card.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(card, Theme::inset());
    painter.setPen(QPen(mix(Theme::accent(), withAlpha(Theme::ok(), 0.5), amount), 1));
    painter.drawPath(card);

    const double left = area.left() + 14;
    double y = area.top() + 14;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(10);
    painter.setFont(mono);
    painter.setPen(Theme::titleClip());
    const QFontMetricsF monoMetrics(mono);
    // Text drawn at a point starts from its baseline, hence the ascent added to y, which tracks
    // the top of the current line.
    painter.drawText(QPointF(left, y + monoMetrics.ascent()), QStringLiteral("00:00.000 — 00:01.000"));
    y += monoMetrics.height() + 6;

    const QFont line = Theme::font(14, QFont::Medium);
    const QFontMetricsF lineMetrics(line);
    painter.setFont(line);
    const QPointF baseline(left, y + lineMetrics.ascent());
    // Both words share one baseline and cross-fade: at 0.25 the wrong one has 0.75 of its alpha
    // and the right one 0.25.
    painter.setPen(withAlpha(Theme::text(), 1 - amount));
    painter.drawText(baseline, wrongWord_);
    painter.setPen(withAlpha(Theme::ok(), amount));
    painter.drawText(baseline, rightWord_);
    // Follows the flag rather than the amount, so the rest of the sentence shifts once, when the
    // fade begins, instead of sliding along with it.
    const double wordWidth = lineMetrics.horizontalAdvance(corrected_ ? rightWord_ : wrongWord_);
    painter.setPen(Theme::text());
    painter.drawText(baseline + QPointF(wordWidth, 0), rest_);
    y += lineMetrics.height() + 6;

    // The hint cross-fades between the doubt and the correction.
    const QFont hint = Theme::font(10.5);
    const QFontMetricsF hintMetrics(hint);
    painter.setFont(hint);
    const QPointF hintBaseline(left, y + hintMetrics.ascent());
    painter.setPen(withAlpha(QColor(255, 159, 10), 1 - amount));
    painter.drawText(hintBaseline, doubt_);
    // A pixmap ignores the pen's alpha, so the checkmark and its text fade through the painter's
    // opacity.
    painter.setOpacity(amount);
    painter.drawPixmap(QPointF(left, y + (hintMetrics.height() - 11) / 2),
                       Theme::symbol("checkmark", 11, Theme::ok(), painter.device()->devicePixelRatioF()));
    painter.setPen(Theme::ok());
    // 15 leaves room for the 11-wide checkmark and a gap of 4.
    painter.drawText(hintBaseline + QPointF(15, 0), fixed_);
    // The painter belongs to the caller, so the opacity is put back for whatever is drawn next.
    painter.setOpacity(1);
}

} // namespace velmora::app
