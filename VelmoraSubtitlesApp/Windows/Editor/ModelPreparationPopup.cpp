/*
 * Builds a card over a dimmed background and keeps its elapsed time and reassurance text current.
 * A one-second timer runs only between show and hide, and each refresh computes the time anew from
 * the clock, so missed ticks cause no drift. The presentation value drives the dimming, the
 * shadow, the card's opacity and its scale together. The popup paints the dimming and shadow
 * itself, while the card is a child widget placed by hand on each resize or presentation change.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ModelPreparationPopup.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/CoreMLPreparationAnimation.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/LinkButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/RoundedPanel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace velmora::app {
namespace {

constexpr int cardWidth = 440;
constexpr double cardRadius = 16;

// A maximumWidth of 0 leaves the width to the layout. The label has no parent until a layout or
// widget takes it.
QLabel* centredLabel(const QString& text, double pointSize, QFont::Weight weight, const QColor& color, int maximumWidth = 0)
{
    auto* label = new QLabel(text);
    label->setFont(Theme::font(pointSize, weight));
    Theme::setTextColor(*label, color);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    if (maximumWidth > 0) {
        // A fixed width, so that its wrapped height is measured at it.
        label->setFixedWidth(maximumWidth);
    }
    return label;
}

} // namespace

std::int64_t ModelPreparationPopup::elapsedSeconds(Clock::TimePoint now, Clock::TimePoint startedAt)
{
    // Guards against a start later than the clock's reading, which would otherwise give a negative
    // time.
    if (now <= startedAt) {
        return 0;
    }
    // The cast truncates: 1.9 seconds count as 1.
    return std::chrono::duration_cast<std::chrono::seconds>(now - startedAt).count();
}

std::string ModelPreparationPopup::elapsedText(const Localizer& text, std::int64_t seconds)
{
    // Seconds are padded to two digits and minutes keep growing: 3725 seconds give 62:05.
    return text.format("Прошло: %d:%02d", seconds / 60, seconds % 60);
}

// Returns a localization key, not the text to show; refreshElapsed() translates it. The boundary
// belongs to the second text: 89 gives the first, 90 the second.
ModelPreparationPopup::Reassurance ModelPreparationPopup::reassurance(std::int64_t seconds)
{
    if (seconds < 90) {
        return {"Подготовка может занять до 90 секунд. Это нормально — приложение продолжает работать.", Theme::textDim()};
    }
    return {"Подготовка продолжается. На этом компьютере может потребоваться немного больше времени.", QColor(255, 159, 10)};
}

// Text and clock are kept as references, so both must outlive the popup.
ModelPreparationPopup::ModelPreparationPopup(const Localizer& text, const Clock& clock, Clock::TimePoint startedAt,
                                             std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent),
      text_(text),
      clock_(clock),
      startedAt_(startedAt),
      card_(new RoundedPanel(cardRadius, Theme::panel(), Theme::hairlineStrong(), this))
{
    setObjectName("modelPreparationPopup");
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
    card_->setObjectName("modelPreparationCard");
    card_->setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(34, 28, 34, 28);
    column->setSpacing(18);
    column->addWidget(new CoreMLPreparationAnimation(clock), 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(7);
    titles->addWidget(centredLabel(localized("Загружаем локальный ИИ"), 19, QFont::DemiBold, Theme::text()));
    titles->addWidget(
        centredLabel(localized("Встроенная модель распознавания загружается в память и готовится к работе на процессоре этого компьютера"),
                     11.5, QFont::Normal, Theme::textDim()));
    status_ = centredLabel(QString(), 10.5, QFont::Medium, Theme::accent());
    status_->setObjectName("preparationStatus");
    titles->addWidget(status_);
    column->addLayout(titles);

    auto* activity = new QProgressBar;
    activity->setObjectName("preparationActivity");
    // An empty range makes Qt show a busy indicator instead of a percentage.
    activity->setRange(0, 0);
    activity->setTextVisible(false);
    activity->setFixedSize(120, 4);
    QPalette activityPalette = activity->palette();
    activityPalette.setColor(QPalette::Highlight, Theme::accent());
    activity->setPalette(activityPalette);
    column->addWidget(activity, 0, Qt::AlignHCenter);

    auto* elapsedBlock = new QVBoxLayout;
    elapsedBlock->setSpacing(10);
    elapsed_ = centredLabel(QString(), 10, QFont::Normal, Theme::textFaint());
    elapsed_->setObjectName("preparationElapsed");
    // Replaces the font centredLabel() set; equal digit widths keep the centred time from shifting
    // as it counts.
    elapsed_->setFont(Theme::monospaceFont(10));
    elapsedBlock->addWidget(elapsed_, 0, Qt::AlignHCenter);
    reassurance_ = centredLabel(QString(), 10.5, QFont::Medium, Theme::textDim(), 360);
    reassurance_->setObjectName("preparationReassurance");
    elapsedBlock->addWidget(reassurance_, 0, Qt::AlignHCenter);
    column->addLayout(elapsedBlock);

    column->addWidget(centredLabel(localized("В течение этой сессии модель будет использована повторно без подготовки."), 10.5,
                                   QFont::Normal, Theme::textFaint(), 350),
                      0, Qt::AlignHCenter);
    auto* hide = new LinkButton(localized("Скрыть окно"), 10.5);
    hide->setObjectName("hidePreparationButton");
    // The button only calls the callback and does not hide the popup itself; an empty callback
    // makes the click do nothing.
    connect(hide, &QPushButton::clicked, this, [dismiss = std::move(onDismiss)] {
        if (dismiss) {
            dismiss();
        }
    });
    column->addWidget(hide, 0, Qt::AlignHCenter);

    // The effect starts disabled to match the initial presentation of 1. The card owns it once it
    // is set.
    cardOpacity_ = new QGraphicsOpacityEffect(card_);
    cardOpacity_->setEnabled(false);
    card_->setGraphicsEffect(cardOpacity_);

    seconds_.setInterval(1000);
    connect(&seconds_, &QTimer::timeout, this, &ModelPreparationPopup::refreshElapsed);
    // Fills both labels before the first show, so the card is measured with real text in them.
    refreshElapsed();
}

void ModelPreparationPopup::setStatus(const QString& status) { status_->setText(status); }

void ModelPreparationPopup::setStartedAt(Clock::TimePoint startedAt)
{
    startedAt_ = startedAt;
    refreshElapsed();
}

// Values outside 0 to 1 are clamped before use. The card is placed after the new value is stored,
// since its scale and visibility derive from it, and the popup is repainted because the dimming
// and shadow are its own drawing.
void ModelPreparationPopup::setPresentation(double presentation)
{
    presentation_ = std::clamp(presentation, 0.0, 1.0);
    cardOpacity_->setOpacity(presentation_);
    // At full opacity the card draws directly, not through an offscreen copy.
    cardOpacity_->setEnabled(presentation_ < 1.0);
    placeCard();
    update();
}

void ModelPreparationPopup::refreshElapsed()
{
    // Time and reassurance come from the same reading, so they cannot disagree around the
    // 90-second boundary.
    const std::int64_t seconds = elapsedSeconds(clock_.now(), startedAt_);
    elapsed_->setText(QString::fromStdString(elapsedText(text_, seconds)));
    const Reassurance shown = reassurance(seconds);
    reassurance_->setText(QString::fromStdString(text_.localized(shown.key)));
    Theme::setTextColor(*reassurance_, shown.color);
}

void ModelPreparationPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // At full presentation the alpha is 158 of 255 (255 * 0.62, truncated), and it falls in
    // proportion below that.
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(255 * 0.62 * presentation_)));
    // placeCard() hides the card at presentation 0, and a hidden card must cast no shadow.
    if (!card_->isVisible()) {
        return;
    }
    // The card's shadow: black at 0.55, radius 34, 16 down, as widening
    // rounded outlines of falling opacity.
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shadow = QRectF(card_->geometry()).translated(0, 16);
    constexpr int steps = 12;
    // Outlines are laid over each other from the widest, spread 34, to the narrowest, about 2.8.
    // Their alphas add up towards the card, so the shadow is darkest at its edge and fades
    // outwards. At full presentation each layer has alpha 18.
    for (int step = steps; step >= 1; --step) {
        const double spread = 34.0 * step / steps;
        QPainterPath halo;
        halo.addRoundedRect(shadow.adjusted(-spread, -spread, spread, spread), cardRadius + spread, cardRadius + spread);
        painter.fillPath(halo, QColor(0, 0, 0, static_cast<int>(255 * 0.55 * presentation_ / steps * 1.6)));
    }
}

void ModelPreparationPopup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

// Sizes and centres the card without a layout, so it must run whenever the popup's size or the
// presentation changes.
void ModelPreparationPopup::placeCard()
{
    // The height is always taken at the unscaled width, so repeated calls do not compound the
    // scaling. A layout without height-for-width reports no positive value, and the size hint then
    // serves.
    const QSize natural(cardWidth, card_->heightForWidth(cardWidth) > 0 ? card_->heightForWidth(cardWidth) : card_->sizeHint().height());
    // At presentation 0.5 the scale is 0.98, which makes the 440 wide card 431 wide.
    const double scale = 0.96 + 0.04 * presentation_;
    const QSize scaled(static_cast<int>(natural.width() * scale), static_cast<int>(natural.height() * scale));
    // The fixed width from the previous call has to change first, or it would hold the resize to
    // the old width.
    card_->setFixedWidth(scaled.width());
    card_->resize(scaled);
    card_->move((width() - scaled.width()) / 2, (height() - scaled.height()) / 2);
    card_->setVisible(presentation_ > 0.0);
}

void ModelPreparationPopup::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer is stopped while hidden, so without this the old time would stay until the first
    // tick a second later.
    refreshElapsed();
    seconds_.start();
}

void ModelPreparationPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    seconds_.stop();
}

} // namespace velmora::app
