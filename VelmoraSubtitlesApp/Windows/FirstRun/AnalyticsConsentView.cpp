/*
 * Lays out a fixed-width consent page from top to bottom: icon, heading, a panel of three
 * statements and two answer buttons. All the work happens in the constructor, and afterwards only
 * the two click handlers act, each passing on to its callback. The order matters: fonts and
 * wrapping are set before a label is measured, and the whole column is filled before the final
 * height is taken from it.
 */
#include "VelmoraSubtitlesApp/Windows/FirstRun/AnalyticsConsentView.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/AppIconView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/RoundedPanel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora::app {
namespace {

// These repeat the frame width, margins, icon width and spacings set in the constructor and must
// change with them: 500 - 68 = 432 for the heading, and 432 - 32 - 18 - 10 = 372 for a row's text.
constexpr int contentWidth = 500 - 2 * 34;
constexpr int rowTextWidth = contentWidth - 2 * 16 - 18 - 10;

// Layouts do not ask nested wrapped labels for their height at a width, so
// each gets the height its text needs at the width it will have.
void reserveWrappedHeight(QLabel& label, int width) { label.setMinimumHeight(label.heightForWidth(width)); }

} // namespace

// The localizer is used only during construction. The callbacks are copied into the click handlers
// and called unchecked, so both must hold a function.
AnalyticsConsentView::AnalyticsConsentView(const Localizer& text, std::function<void()> onAccept, std::function<void()> onDecline,
                                           QWidget* parent)
    : QWidget(parent)
{
    setObjectName("analyticsConsentView");
    setFixedSize(500, 470);
    Theme::fillWithWindowColour(*this);
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(34, 28, 34, 28);
    column->setSpacing(20);
    column->addWidget(new AppIconView(72), 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    auto* title = new QLabel(localized("Помогите сделать Velmora Subtitles лучше"));
    title->setFont(Theme::font(22, QFont::Bold));
    Theme::setTextColor(*title, Theme::text());
    auto* description = new QLabel(
        localized("С вашего разрешения приложение будет отправлять обезличенную статистику использования и факт возникновения сбоя."));
    description->setFont(Theme::font(12.5));
    Theme::setTextColor(*description, Theme::textDim());
    for (QLabel* label : {title, description}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        // Measured after font and wrapping are set, since both decide how many lines the text
        // takes.
        reserveWrappedHeight(*label, contentWidth);
        heading->addWidget(label);
    }
    // The labels were made without a parent; adding the nested layout to the view's own gives them
    // one.
    column->addLayout(heading);

    auto* panel = new RoundedPanel(14, Theme::panelAlt(), Theme::hairline());
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(11);
    const std::pair<const char*, const char*> items[] = {
        {"chart-bars", "Какие функции используются и как часто запускается приложение"},
        {"warning-triangle", "Только количество сбоев приложения"},
        {"lock", "Тексты, проекты, медиа, пути к файлам и IP не отправляются"},
    };
    for (const auto& [symbol, key] : items) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* icon = new QLabel;
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Rendered once, at the pixel ratio the view has during construction.
        icon->setPixmap(Theme::symbol(symbol, 14, Theme::accent(), devicePixelRatioF()));
        auto* label = new QLabel(localized(key));
        label->setFont(Theme::font(11.5));
        label->setWordWrap(true);
        Theme::setTextColor(*label, Theme::textDim());
        reserveWrappedHeight(*label, rowTextWidth);
        // Top alignment keeps the icon beside the first line when the text wraps.
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        rows->addLayout(row);
    }
    column->addWidget(panel);

    auto* accept = new StyledButton(StyledButton::Kind::gradient, localized("Понятно"));
    accept->setObjectName("acceptButton");
    accept->setDefault(true);
    // A focused push button reacts to Return when it is default or auto-default, which does not
    // need a surrounding QDialog. This works together with the setFocus() at the end.
    accept->setAutoDefault(true);
    auto* decline = new QPushButton(localized("Не хочу делиться данными аналитики"));
    decline->setObjectName("declineButton");
    decline->setFlat(true);
    decline->setCursor(Qt::PointingHandCursor);
    QFont underlined = Theme::font(11.5);
    underlined.setUnderline(true);
    decline->setFont(underlined);
    decline->setStyleSheet(
        // Room round the text for the focus ring.
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 3px 6px; }").arg(Theme::textDim().name()));
    connect(accept, &QPushButton::clicked, this, [onAccept] { onAccept(); });
    connect(decline, &QPushButton::clicked, this, [onDecline] { onDecline(); });
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(accept, 0, Qt::AlignHCenter);
    buttons->addWidget(decline, 0, Qt::AlignHCenter);
    column->addLayout(buttons);
    // The frame is 470 high; where this machine's fonts wrap the texts onto
    // more lines, it grows instead of squeezing the rows into each other.
    setFixedHeight(std::max(470, column->minimumSize().height()));
    accept->setFocus();
}

} // namespace velmora::app
