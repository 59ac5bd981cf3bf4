/*
 * Builds the common column of a guide page and ties its animation to its visibility. A subclass
 * passes its texts and sizes to the constructor and draws in paintIllustration, which the nested
 * widget calls from its own paint event. Showing the page leads to appear and hiding it to
 * disappear, while redraw schedules a new painting of the illustration alone.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingPage.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora::app {

// Forwards its painting to the page it refers to. It becomes a child of that page through the
// layout.
class OnboardingPage::Illustration final : public QWidget {
public:
    Illustration(OnboardingPage& page, QSize size) : page_(page) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        page_.paintIllustration(painter, QRectF(rect()));
    }

private:
    OnboardingPage& page_;
};

OnboardingPage::OnboardingPage(const Localizer& text, const char* title, const char* subtitle, int spacing, QSize illustrationSize,
                               QWidget* parent)
    : QWidget(parent),
      text_(text),
      column_(new QVBoxLayout(this)),
      illustration_(new Illustration(*this, illustrationSize))
{
    column_->setContentsMargins(20, 0, 20, 0);
    column_->setSpacing(spacing);
    column_->addStretch(1);
    column_->addWidget(illustration_, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(7);
    auto* heading = new QLabel(localized(title));
    heading->setObjectName("pageTitle");
    heading->setFont(Theme::font(21, QFont::Bold));
    Theme::setTextColor(*heading, Theme::text());
    auto* detail = new QLabel(localized(subtitle));
    detail->setObjectName("pageSubtitle");
    detail->setFont(Theme::font(12.5));
    Theme::setTextColor(*detail, Theme::textDim());
    detail->setWordWrap(true);
    // 460 wide at most, never squeezed: the wrapped text gets the height it
    // needs at that width.
    detail->setFixedWidth(460);
    // Measured after the font and word wrap are set, since both change the height that a width of
    // 460 needs.
    detail->setMinimumHeight(detail->heightForWidth(460));
    for (QLabel* label : {heading, detail}) {
        label->setAlignment(Qt::AlignCenter);
        texts->addWidget(label, 0, Qt::AlignHCenter);
    }
    column_->addLayout(texts);
    column_->addStretch(1);
}

QString OnboardingPage::localized(const char* key) const { return QString::fromStdString(text_.localized(key)); }

// Inserts before the closing stretch, so the content stays centred: with the four items the
// constructor adds, the footer goes to index 3, right after the texts.
void OnboardingPage::addFooter(QWidget* footer) { column_->insertWidget(column_->count() - 1, footer, 0, Qt::AlignHCenter); }

void OnboardingPage::redraw() { illustration_->update(); }

void OnboardingPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    appear();
}

void OnboardingPage::hideEvent(QHideEvent* event)
{
    disappear();
    QWidget::hideEvent(event);
}

} // namespace velmora::app
