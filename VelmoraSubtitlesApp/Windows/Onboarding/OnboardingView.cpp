/*
 * Runs the guide's window content: one live page in an area above a bar of controls. Dots, Next
 * and Return all go through setPage, which takes a picture of the old page, deletes that page,
 * makes the new one and starts transition_. Its changes, like a resize of the area, lead to
 * placePages, which moves the new page while the area paints the picture of the old one.
 * updateControls then matches the dots and buttons to page_.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingView.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/AnimatedValue.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/DragPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/EditingPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/ExportPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/RecognitionPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/WelcomePage.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora::app {

// Holds the current page and, during a change, paints the page that left
// as it slides out to the leading edge; children and painting are clipped
// to the area.
class OnboardingView::PageArea final : public QWidget {
public:
    using QWidget::QWidget;

    // The picture is null when there is nothing to slide out. progress goes from 0 at the start of
    // a change to 1 at its end, and placePages sets it.
    QPixmap leaving;
    double progress = 1;
    // The current page lies in no layout, so this callback is what makes it follow the area's
    // size.
    std::function<void()> resized;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (resized) {
            resized();
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        if (leaving.isNull() || progress >= 1) {
            return;
        }
        QPainter painter(this);
        painter.setOpacity(std::clamp(1 - progress, 0.0, 1.0));
        // A quarter of the way, in an area 640 wide, the picture is drawn at x = -160 with opacity
        // 0.75. It is the area's own painting, so it lies beneath the current page, which is a
        // child widget.
        painter.drawPixmap(QPointF(-width() * progress, 0), leaving);
    }
};

namespace {

// The control bar: its own fill with a hairline along the top edge.
class ControlBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::panelAlt());
        painter.fillRect(QRect(0, 0, width(), 1), Theme::hairline());
    }
};

} // namespace

class OnboardingView::Dot final : public QAbstractButton {
public:
    static constexpr int dotSize = 7;
    static constexpr int ringRoom = 2;

    Dot(int index, QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("pageDot%1").arg(index));
        // The dot of 7 and room around it for the focus ring.
        setFixedSize(dotSize + 2 * ringRoom, dotSize + 2 * ringRoom);
        setCursor(Qt::PointingHandCursor);
    }

    bool current = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(current ? Theme::accent() : Theme::hairlineStrong());
        const QRectF dot(ringRoom, ringRoom, dotSize, dotSize);
        painter.drawEllipse(dot);
        if (hasFocus()) {
            // The widget is a square of 7 + 2 * 2 = 11, so a corner radius of half its width, 5.5,
            // makes the ring a circle around the dot.
            const QRectF around = QRectF(rect());
            Theme::drawFocusRing(painter, around, around.width() / 2);
        }
    }
};

// Sets up the controls before the first page, because updateControls touches the dots and all
// three buttons. The text, settings and clock are kept by reference and must outlive the view, and
// onFinish must hold a callable, as it is called without a check.
OnboardingView::OnboardingView(const Localizer& text, SettingsStore& settings, Clock& clock, std::function<void()> onFinish,
                               QWidget* parent)
    : QWidget(parent),
      text_(text),
      settings_(settings),
      clock_(clock),
      onFinish_(std::move(onFinish)),
      area_(new PageArea),
      transition_(new AnimatedValue(1, this))
{
    setObjectName("onboardingView");
    Theme::fillWithWindowColour(*this);
    setFocusPolicy(Qt::StrongFocus);
    const auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    column->addWidget(area_, 1);

    auto* bar = new ControlBar;
    bar->setObjectName("controlBar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(22, 16, 22, 16);
    row->setSpacing(10);

    showAtLaunch_ = new QCheckBox(localized("Показывать при запуске"));
    showAtLaunch_->setObjectName("showAtLaunchCheckbox");
    showAtLaunch_->setFont(Theme::font(11));
    Theme::setTextColor(*showAtLaunch_, Theme::textDim());
    // Read as the launch reads it: only a stored Boolean false skips the guide.
    showAtLaunch_->setChecked(settings_.storedBoolean(showAtLaunchKey).value_or(true));
    // Connected after the initial value: nothing is written until the user toggles it.
    connect(showAtLaunch_, &QCheckBox::toggled, this, [this](bool on) { settings_.setBoolean(showAtLaunchKey, on); });
    row->addWidget(showAtLaunch_);
    row->addStretch(1);
    auto* dots = new QHBoxLayout;
    // 7 between the dots themselves, the room for their rings taken off.
    dots->setSpacing(7 - 2 * Dot::ringRoom);
    for (int index = 0; index < pageCount; ++index) {
        auto* dot = new Dot(index, bar);
        connect(dot, &QAbstractButton::clicked, this, [this, index] { setPage(index); });
        dots_.push_back(dot);
        dots->addWidget(dot);
    }
    row->addLayout(dots);
    row->addStretch(1);

    skip_ = new QPushButton(localized("Пропустить"));
    skip_->setObjectName("skipButton");
    skip_->setFlat(true);
    skip_->setCursor(Qt::PointingHandCursor);
    skip_->setFont(Theme::font(11.5));
    skip_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 4px 6px; }")
                             .arg(Theme::textFaint().name()));
    next_ = new StyledButton(StyledButton::Kind::primary, localized("Далее"));
    next_->setObjectName("nextButton");
    start_ = new StyledButton(StyledButton::Kind::gradient, localized("Начать работу"));
    start_->setObjectName("startButton");
    for (QPushButton* button : {skip_, static_cast<QPushButton*>(next_), static_cast<QPushButton*>(start_)}) {
        // Return is handled by the view itself, whichever control has focus.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    connect(skip_, &QPushButton::clicked, this, [this] { onFinish_(); });
    connect(start_, &QPushButton::clicked, this, [this] { onFinish_(); });
    connect(next_, &QPushButton::clicked, this, [this] { setPage(page_ + 1); });
    column->addWidget(bar);

    // transition_ was created at 1, the finished state, so the first page is placed without a
    // slide.
    connect(transition_, &AnimatedValue::changed, this, [this] { placePages(); });
    area_->resized = [this] { placePages(); };
    current_ = makePage(0);
    updateControls();
}

OnboardingView::~OnboardingView() = default;

// Makes the page as a child of the area, already at its full size. Index 4, the last one setPage
// lets through, falls to the default case. The explicit show is needed because a child added to a
// visible parent stays hidden otherwise; it also leads to the page's appear once the view itself
// is on screen.
QWidget* OnboardingView::makePage(int page)
{
    QWidget* made = nullptr;
    switch (page) {
    case 0: made = new WelcomePage(text_, clock_, area_); break;
    case 1: made = new DragPage(text_, clock_, area_); break;
    case 2: made = new RecognitionPage(text_, clock_, area_); break;
    case 3: made = new EditingPage(text_, clock_, area_); break;
    default: made = new ExportPage(text_, clock_, area_); break;
    }
    made->setGeometry(area_->rect());
    made->show();
    return made;
}

void OnboardingView::setPage(int page)
{
    // Out-of-range requests end at the nearest page, so asking for the page after the last one
    // while on it changes nothing.
    page = std::clamp(page, 0, pageCount - 1);
    if (page == page_) {
        return;
    }
    page_ = page;
    // The old page goes now (its loop with it); only its picture slides out.
    area_->leaving = isVisible() ? current_->grab() : QPixmap();
    // Can be deleted at once even from a click handler: the dots and Next belong to the bar, not
    // to the page. The picture has to be taken before this.
    delete current_;
    current_ = makePage(page);
    updateControls();
    if (isVisible()) {
        // Goes back to 0 before the spring starts, so a change made in the middle of another one
        // also begins with the new page at the trailing edge.
        transition_->animateTo(0, AnimatedValue::Immediate{});
        transition_->animateTo(1, Spring{0.45, 1.0});
    } else {
        // Without a visible view there is no picture and no animation; the new page is placed for
        // the value transition_ has now.
        placePages();
    }
}

// Lays out the current page for the transition's value. It may run at any moment of a change, on a
// resize too, so it works out everything from that value and keeps no state of its own between
// calls.
void OnboardingView::placePages()
{
    // A resize can come before the constructor has made the first page.
    if (current_ == nullptr) {
        return;
    }
    const double progress = transition_->value();
    area_->progress = progress;
    if (progress >= 1) {
        area_->leaving = QPixmap();
        // Removing the effect also deletes it, so a page at rest is painted directly and not
        // through an offscreen picture.
        current_->setGraphicsEffect(nullptr);
        current_->setGeometry(area_->rect());
    } else {
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(current_->graphicsEffect());
        if (fade == nullptr) {
            fade = new QGraphicsOpacityEffect(current_);
            current_->setGraphicsEffect(fade);
        }
        fade->setOpacity(std::clamp(progress, 0.0, 1.0));
        // A quarter of the way, 640 * 0.75 = 480 is the new page's left edge. The old picture,
        // drawn at -160, ends at 480 too, so the two move as one strip.
        current_->setGeometry(area_->rect().translated(static_cast<int>(area_->width() * (1 - progress)), 0));
    }
    area_->update();
}

void OnboardingView::updateControls()
{
    for (std::size_t index = 0; index < dots_.size(); ++index) {
        dots_[index]->current = static_cast<int>(index) == page_;
        dots_[index]->update();
    }
    const bool last = page_ == pageCount - 1;
    skip_->setVisible(!last);
    next_->setVisible(!last);
    start_->setVisible(last);
    showDefaultFocus();
}

void OnboardingView::showDefaultFocus()
{
    // Both buttons get the same state, since updateControls leaves just one of them visible and
    // the other is then right when the page changes.
    next_->setFocusShown(hasFocus());
    start_->setFocusShown(hasFocus());
}

void OnboardingView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    showDefaultFocus();
}

void OnboardingView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    showDefaultFocus();
}

bool OnboardingView::focusNextPrevChild(bool next)
{
    // The guide's own focus is shown on Next or Start, the last control of
    // its row: Shift+Tab goes on from there, to "Пропустить" (from the guide's
    // place in the chain it would wrap round to Next, whose ring already shows).
    if (!next && hasFocus()) {
        (start_->isVisible() ? static_cast<QWidget*>(start_) : next_)->setFocus(Qt::BacktabFocusReason);
    }
    return QWidget::focusNextPrevChild(next);
}

void OnboardingView::activateDefault()
{
    if (page_ == pageCount - 1) {
        onFinish_();
    } else {
        setPage(page_ + 1);
    }
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    // Return pressed on one of the buttons arrives here as well: with auto-default off a push
    // button ignores the key, and Qt passes it on to the parent widgets.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activateDefault();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace velmora::app
