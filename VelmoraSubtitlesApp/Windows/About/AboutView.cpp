/*
 * Builds the About window's column of icon, author card, donation card and update block, and keeps
 * the update block in step with the UpdateChecker. The constructor creates the widgets once and
 * ends with showUpdateState(), which the checker's three change signals also call; the signals
 * carry no data, so it reads the getters afresh. Clicks go the other way: the check button starts
 * a manual check, while link and download buttons go through open(), which filters the address
 * before the desktop gets it. Checker, localiser and desktop services are held by reference and
 * must outlive the view.
 */
#include "VelmoraSubtitlesApp/Windows/About/AboutView.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/DesktopServices.hpp"
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/AppIconView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace velmora::app {
namespace {

// The mini progress indicator of the check button: an arc that turns while
// it is shown.
class Spinner final : public QWidget {
public:
    // The animation is a child of the widget and goes with it. It is not started here: showEvent()
    // starts it and hideEvent() stops it, so a hidden indicator asks for no repaints.
    explicit Spinner(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this))
    {
        setFixedSize(11, 11);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        turn_->setStartValue(0.0);
        // 360 degrees looks the same as 0, so the endless loop (count -1) wraps without a jump,
        // one turn every 900 ms.
        turn_->setEndValue(360.0);
        turn_->setDuration(900);
        turn_->setLoopCount(-1);
        connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent*) override { turn_->start(); }
    void hideEvent(QHideEvent*) override { turn_->stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::textDim(), 1.6, Qt::SolidLine, Qt::RoundCap));
        // drawArc() takes sixteenths of a degree, counted counter-clockwise, so the minus makes
        // the arc turn clockwise. At 90 degrees start is -1440; the span of 270 * 16 = 4320 leaves
        // a quarter of the circle open.
        const int start = static_cast<int>(-turn_->currentValue().toDouble() * 16);
        // The pen reaches 0.8 beyond the arc's line; the inset of 1 keeps that inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), start, 270 * 16);
    }

private:
    QVariantAnimation* turn_;
};

// Layouts do not ask wrapped labels nested in cards for their height at a
// width, so each gets the height its text needs at the width it will have.
void reserveWrappedHeight(QLabel& label, int width) { label.setMinimumHeight(label.heightForWidth(width)); }

// The view's width less its margins and the card's padding on both sides: 380 - 36 - 28 = 316. It
// repeats numbers the constructor sets (fixed width, column margins, card padding), so a change to
// one of them has to be made here too, or the reserved heights no longer fit.
constexpr int cardTextWidth = 380 - 2 * 18 - 2 * 14;

} // namespace

// The title of applications is also a localisation key, which the constructor looks up; the author
// titles are not looked up.
AboutView::Links AboutView::standardLinks()
{
    return {
        .applications = {.title = QStringLiteral("Все приложения автора"),
                         .icon = QStringLiteral("grid"),
                         .url = QStringLiteral("https://velmora.app/services")},
        .author = {{.title = QStringLiteral("Telegram"),
                    .icon = QStringLiteral("paperplane"),
                    .url = QStringLiteral("https://t.me/velmora_app")},
                   {.title = QStringLiteral("ВК"), .icon = QStringLiteral("people"), .url = QStringLiteral("https://vk.com/velmora_app")}},
        .coffeeURL = QStringLiteral("https://velmora.app/coffee"),
    };
}

AboutView::AboutView(UpdateChecker& updates, const Localizer& text, DesktopServices& desktop, Links links,
                     std::function<void()> onShowGuide, QWidget* parent)
    : QWidget(parent),
      updates_(updates),
      text_(text),
      desktop_(desktop)
{
    setObjectName("aboutView");
    Theme::fillWithWindowColour(*this);
    // Holds text by reference and is called only while the constructor runs. The Russian text
    // itself is the lookup key, so rewording it here means changing the key as well.
    const auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    // The icon's shadow takes the room of the 6 points above it.
    column->addWidget(new AppIconView(72), 0, Qt::AlignHCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    // The product's name reads the same in every language.
    auto* name = new QLabel(QStringLiteral("Velmora Subtitles"));
    name->setFont(Theme::font(17, QFont::DemiBold));
    Theme::setTextColor(*name, Theme::text());
    auto* version = new QLabel(localized("Версия ") + QString::fromStdString(UpdateChecker::currentVersion()));
    version->setObjectName("versionLabel");
    version->setFont(Theme::font(10.5));
    Theme::setTextColor(*version, Theme::textFaint());
    for (QLabel* label : {name, version}) {
        names->addWidget(label, 0, Qt::AlignHCenter);
    }
    column->addLayout(names);

    // The author card.
    auto* author = new QWidget;
    auto* authorColumn = new QVBoxLayout(author);
    authorColumn->setContentsMargins(0, 0, 0, 0);
    authorColumn->setSpacing(8);
    auto* credit = new QLabel(localized("Идея и реализация — студия Velmora"));
    credit->setFont(Theme::font(12));
    credit->setWordWrap(true);
    Theme::setTextColor(*credit, Theme::text());
    // Comes after the font and the word wrap are set, since heightForWidth() depends on both.
    reserveWrappedHeight(*credit, cardTextWidth);
    authorColumn->addWidget(credit);
    // The click handler copies the address, because links is a parameter of the constructor and is
    // gone by the time of a click.
    const auto linkButton = [this](const Link& link, const QString& title) {
        auto* button = new StyledButton(StyledButton::Kind::secondary, title);
        button->setSymbol(link.icon);
        button->setLabelFont(10.5, QFont::Medium);
        connect(button, &QPushButton::clicked, this, [this, url = link.url] { open(url); });
        return button;
    };
    auto* applications = linkButton(links.applications, QString::fromStdString(text.localized(links.applications.title.toStdString())));
    applications->setObjectName("applicationsButton");
    authorColumn->addWidget(applications);
    auto* authorRow = new QHBoxLayout;
    authorRow->setSpacing(8);
    for (const Link& link : links.author) {
        // Shown as they are in both languages.
        auto* button = linkButton(link, link.title);
        // The title becomes part of the object name, as in "authorLink:Telegram", so two links
        // with the same title would share one name.
        button->setObjectName("authorLink:" + link.title);
        authorRow->addWidget(button);
    }
    // Takes the spare width, so the author buttons stay together at the left.
    authorRow->addStretch(1);
    authorColumn->addLayout(authorRow);
    column->addWidget(new DarkCard(14, author));

    // The donation card.
    auto* coffee = new QWidget;
    auto* coffeeColumn = new QVBoxLayout(coffee);
    coffeeColumn->setContentsMargins(0, 0, 0, 0);
    coffeeColumn->setSpacing(9);
    auto* plea = new QLabel(localized("Если инструмент сэкономил вам время — угостите автора чашкой кофе."));
    plea->setFont(Theme::font(11));
    plea->setWordWrap(true);
    Theme::setTextColor(*plea, Theme::textDim());
    reserveWrappedHeight(*plea, cardTextWidth);
    coffeeColumn->addWidget(plea);
    auto* treat = new StyledButton(StyledButton::Kind::gradient, localized("Угостить автора чашкой кофе"));
    treat->setObjectName("coffeeButton");
    treat->setSymbol(QStringLiteral("cup"));
    connect(treat, &QPushButton::clicked, this, [this, url = links.coffeeURL] { open(url); });
    coffeeColumn->addWidget(treat);
    column->addWidget(new DarkCard(14, coffee));

    // The update block.
    auto* updateBlock = new QVBoxLayout;
    updateBlock->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* guide = new StyledButton(StyledButton::Kind::secondary, localized("Показать гайд"));
    guide->setObjectName("guideButton");
    guide->setSymbol(QStringLiteral("sparkles"));
    // An empty onShowGuide is allowed; the button then does nothing. The function is moved into
    // the handler and lives as long as the connection.
    connect(guide, &QPushButton::clicked, this, [onShowGuide = std::move(onShowGuide)] {
        if (onShowGuide) {
            onShowGuide();
        }
    });
    // Its label is a row of its own: the indicator, while a check runs,
    // before the symbol and the text, the three centred together.
    checkButton_ = new StyledButton(StyledButton::Kind::secondary, QString());
    checkButton_->setObjectName("checkUpdatesButton");
    // The button's own text is empty, as its label is made of child widgets, so accessibility
    // tools get their name for it from here.
    checkButton_->setAccessibleName(localized("Проверить обновления"));
    auto* checkLabel = new QHBoxLayout(checkButton_);
    checkLabel->setContentsMargins(8, 0, 8, 0);
    checkLabel->setSpacing(5);
    spinner_ = new Spinner(checkButton_);
    spinner_->setObjectName("checkProgress");
    spinner_->hide();
    checkSymbol_ = new QLabel;
    checkText_ = new QLabel(localized("Проверить обновления"));
    checkText_->setFont(Theme::font(10.5, QFont::Medium));
    checkLabel->addStretch(1);
    for (QWidget* part : std::initializer_list<QWidget*>{spinner_, checkSymbol_, checkText_}) {
        // Lets the mouse through to the button beneath; otherwise a click on the text or the
        // symbol would land on the label.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        checkLabel->addWidget(part, 0, Qt::AlignVCenter);
    }
    checkLabel->addStretch(1);
    connect(checkButton_, &QPushButton::clicked, this, [this] { updates_.check(true); });
    guide->setLabelFont(10.5, QFont::Medium);
    checkButton_->setLabelFont(10.5, QFont::Medium);
    for (StyledButton* button : {guide, checkButton_}) {
        // Ignored takes the labels' lengths out of the reckoning, so the equal stretch of 1 halves
        // the row: 380 - 36 - 8 = 336, or 168 for each button, whatever the language.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    updateBlock->addLayout(buttons);
    downloadButton_ = new StyledButton(StyledButton::Kind::gradient, QString());
    downloadButton_->setObjectName("downloadButton");
    downloadButton_->setSymbol(QStringLiteral("download"));
    connect(downloadButton_, &QPushButton::clicked, this, [this] {
        // Asks the checker at the moment of the click, so the address belongs to the release known
        // then, not to the one known when the button was last drawn. With no release nothing
        // opens.
        if (const auto manifest = updates_.available()) {
            open(QString::fromStdString(manifest->dmgURL));
        }
    });
    notes_ = new QLabel;
    notes_->setObjectName("releaseNotes");
    notes_->setFont(Theme::font(10.5));
    notes_->setWordWrap(true);
    notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Theme::setTextColor(*notes_, Theme::textDim());
    message_ = new QLabel;
    message_->setObjectName("updateMessage");
    message_->setFont(Theme::font(10.5));
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    Theme::setTextColor(*message_, Theme::textFaint());
    updateBlock->addWidget(downloadButton_);
    updateBlock->addWidget(notes_);
    updateBlock->addWidget(message_);
    column->addLayout(updateBlock);
    // Spare height collects at the bottom, so the blocks keep their spacing in a taller window.
    column->addStretch(1);

    // With this as the context object, Qt drops the connections when the view is destroyed, so a
    // checker that lives on does not call into a dead view.
    connect(&updates_, &UpdateChecker::availableChanged, this, [this] { showUpdateState(); });
    connect(&updates_, &UpdateChecker::lastCheckMessageChanged, this, [this] { showUpdateState(); });
    connect(&updates_, &UpdateChecker::isCheckingChanged, this, [this] { showUpdateState(); });
    setFixedWidth(380);
    // The signals report only later changes; a check may already be running or over when the view
    // is built, so the first state is fetched here. It needs all the widgets created above.
    showUpdateState();
}

void AboutView::open(const QString& url)
{
    // StrictMode makes a malformed address invalid instead of repairing it. A text without a
    // scheme, such as "downloads/file", counts as relative and is dropped without a message.
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid() || parsed.isRelative()) {
        return;
    }
    desktop_.openURL(parsed);
}

// Sets each part of the update block from the checker's present state, so it may run any number of
// times and the order of the signals does not matter.
void AboutView::showUpdateState()
{
    const bool checking = updates_.isChecking();
    // Keeps a second click from asking for another check while one runs.
    checkButton_->setEnabled(!checking);
    // The indicator takes the symbol's place while the check runs.
    spinner_->setVisible(checking);
    checkSymbol_->setVisible(!checking);
    const QColor label = checking ? Theme::textFaint() : Theme::text();
    // Made anew on each call because the colour follows the state; its size is the line height of
    // the text beside it.
    checkSymbol_->setPixmap(Theme::symbol(QStringLiteral("refresh"), checkText_->fontMetrics().height(), label, devicePixelRatioF()));
    Theme::setTextColor(*checkText_, label);
    const auto available = updates_.available();
    const std::string message = updates_.lastCheckMessage();
    downloadButton_->setVisible(available.has_value());
    if (available) {
        downloadButton_->setText(QString::fromStdString(text_.localized("Скачать версию ") + available->version));
        const auto notes = available->localizedNotes(text_.language());
        notes_->setText(notes ? QString::fromStdString(*notes) : QString());
        // Notes can be present but empty; the label is hidden then too, so it leaves no gap.
        notes_->setVisible(notes && !notes->empty());
    } else {
        notes_->setVisible(false);
    }
    message_->setText(QString::fromStdString(message));
    // The status text gives way to the download button: with a newer release known it stays
    // hidden, even when it is not empty.
    message_->setVisible(!available && !message.empty());
    // 480 high, or what the blocks now shown need on this machine's fonts;
    // the window controller fits the window to it.
    layout()->activate();
    // activate() has just made the layout take in the new texts and visibility, so minimumSize()
    // does not answer for the previous state. A need of 530 gives 530, one of 430 gives 480, and
    // the minimum shrinks again once blocks are hidden.
    setMinimumHeight(std::max(480, layout()->minimumSize().height()));
}

} // namespace velmora::app
