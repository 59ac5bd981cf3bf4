/*
 * Brings in the application icon and a privacy badge with one entrance animation. The constructor
 * renders the icon once into a pixmap and sets up the badge at opacity 0. appear starts a short
 * delay on the clock, its callback sends entrance_ to 1, and changes of that value fade the badge
 * and repaint the icon, which grows as it appears. Unlike a loop, the entrance runs once for a
 * page.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/WelcomePage.hpp"

#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/AnimatedValue.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/AppIconView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora::app {
namespace {

constexpr int iconSize = 84;
// Room for the icon's shadow around it.
constexpr int iconFrame = 120;

// The capsule behind the privacy badge.
class Badge final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::ok();
        fill.setAlphaF(0.1);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, fill);
    }
};

} // namespace

WelcomePage::WelcomePage(const Localizer& text, Clock& clock, QWidget* parent)
    : OnboardingPage(text, "Velmora Subtitles", "Субтитры для Final Cut Pro:\nраспознавание речи, правка и возврат на таймлинию.", 22,
                     QSize(iconFrame, iconFrame), parent),
      clock_(clock),
      entrance_(new AnimatedValue(0, this))
{
    setObjectName("welcomePage");
    AppIconView view(iconSize);
    view.resize(iconFrame, iconFrame);
    view.setAttribute(Qt::WA_TranslucentBackground);
    // Sized in device pixels, 240 x 240 at a ratio of 2, and then told the ratio, so that drawing
    // on it still uses 120 x 120 coordinates and the icon stays sharp.
    icon_ = QPixmap(QSize(iconFrame, iconFrame) * devicePixelRatioF());
    icon_.setDevicePixelRatio(devicePixelRatioF());
    icon_.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background, so the area around the icon
    // keeps the transparent fill.
    view.render(&icon_, QPoint(), QRegion(), QWidget::DrawChildren);

    badge_ = new Badge;
    badge_->setObjectName("privacyBadge");
    auto* row = new QHBoxLayout(badge_);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    auto* lock = new QLabel;
    lock->setPixmap(Theme::symbol("lock", 11, Theme::ok(), devicePixelRatioF()));
    auto* label = new QLabel(localized("Звук распознаётся на этом компьютере и никуда не отправляется"));
    label->setFont(Theme::font(11));
    Theme::setTextColor(*label, Theme::ok());
    row->addWidget(lock);
    row->addWidget(label);
    auto* fade = new QGraphicsOpacityEffect(badge_);
    fade->setOpacity(0);
    badge_->setGraphicsEffect(fade);
    addFooter(badge_);
    connect(entrance_, &AnimatedValue::changed, this, [this, fade] {
        fade->setOpacity(std::clamp(entrance_->value(), 0.0, 1.0));
        redraw();
    });
}

// The callback captures this, so it must not fire after the page is gone.
WelcomePage::~WelcomePage() { delay_.cancel(); }

void WelcomePage::appear()
{
    if (appeared_) {
        return; // nothing sets it back
    }
    // appeared_ is set when the delay ends, not when it starts. A page hidden within the 100 ms
    // has its delay cancelled and begins again the next time it is shown.
    delay_ = clock_.singleShot(std::chrono::milliseconds(100), [this] {
        appeared_ = true;
        entrance_->animateTo(1, Spring{0.7, 0.65});
    });
}

void WelcomePage::disappear() { delay_.cancel(); }

void WelcomePage::paintIllustration(QPainter& painter, const QRectF& area)
{
    const double progress = entrance_->value();
    // Grows from 0.7 to full size, with 0.85 halfway. A spring that passes 1 makes the icon
    // slightly larger for a moment, while the opacity is clamped.
    const double scale = 0.7 + 0.3 * progress;
    painter.setOpacity(std::clamp(progress, 0.0, 1.0));
    // Moving the origin to the centre and back around the scaling keeps the icon's centre in
    // place; scaling alone would pull it towards the top left corner.
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.translate(-area.center());
    painter.drawPixmap(area.topLeft(), icon_);
}

} // namespace velmora::app
