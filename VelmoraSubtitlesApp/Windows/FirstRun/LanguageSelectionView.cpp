/*
 * Builds a fixed-size page with an icon, a question in two languages and two large buttons side by
 * side. Each button is assembled by languageButton() from an empty styled button with two labels
 * laid over it. A click calls onSelect with that button's language; the view neither remembers the
 * choice nor closes itself.
 */
#include "VelmoraSubtitlesApp/Windows/FirstRun/LanguageSelectionView.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/AppIconView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora::app {
namespace {

// A secondary-style button holding the language's name over its subtitle.
StyledButton* languageButton(const QString& name, const QString& subtitle)
{
    // The button's own text stays empty because the two labels stand in for it; the minimum height
    // makes room for both lines.
    auto* button = new StyledButton(StyledButton::Kind::secondary, QString());
    button->setMinimumHeight(64);
    // Two such buttons share the row: 500 less the margins of 60 and the gap of 12 leaves 214 for
    // each when split evenly.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(button);
    column->setSpacing(5);
    column->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(name);
    title->setFont(Theme::font(15, QFont::DemiBold));
    Theme::setTextColor(*title, Theme::text());
    auto* caption = new QLabel(subtitle);
    caption->setFont(Theme::font(10.5));
    Theme::setTextColor(*caption, Theme::textDim());
    for (QLabel* label : {title, caption}) {
        label->setAlignment(Qt::AlignCenter);
        // Takes the labels out of mouse hit testing, so a press or hover over the text lands on
        // the button itself.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }
    return button;
}

} // namespace

LanguageSelectionView::LanguageSelectionView(const Localizer& text, std::function<void(AppLanguage)> onSelect, QWidget* parent)
    : QWidget(parent)
{
    setObjectName("languageSelectionView");
    setFixedSize(500, 330);
    Theme::fillWithWindowColour(*this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(22);
    column->setAlignment(Qt::AlignCenter);
    column->addWidget(new AppIconView(72), 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(7);
    auto* question = new QLabel(QString::fromStdString(text.localized("Выберите язык")));
    question->setFont(Theme::font(22, QFont::Bold));
    Theme::setTextColor(*question, Theme::text());
    auto* english = new QLabel(QStringLiteral("Choose your language")) /* English in both */;
    english->setFont(Theme::font(13));
    Theme::setTextColor(*english, Theme::textDim());
    for (QLabel* label : {question, english}) {
        label->setAlignment(Qt::AlignCenter);
        heading->addWidget(label);
    }
    column->addLayout(heading);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // These texts bypass the localizer on purpose of reading: each button must be legible to
    // someone who knows only its language, whatever language is active.
    auto* russian = languageButton(QStringLiteral("Русский"), QStringLiteral("Интерфейс на русском"));
    russian->setObjectName("russianButton");
    auto* englishButton = languageButton(QStringLiteral("English"), QStringLiteral("English interface"));
    englishButton->setObjectName("englishButton");
    // Each handler holds its own copy of onSelect, since the parameter is gone by the time of a
    // click. It is called unchecked and must not be empty.
    connect(russian, &QPushButton::clicked, this, [onSelect] { onSelect(AppLanguage::russian); });
    connect(englishButton, &QPushButton::clicked, this, [onSelect] { onSelect(AppLanguage::english); });
    buttons->addWidget(russian);
    buttons->addWidget(englishButton);
    column->addLayout(buttons);
}

} // namespace velmora::app
