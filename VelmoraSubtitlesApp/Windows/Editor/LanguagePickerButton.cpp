/*
 * Shows the recognition language on a button and opens a popup to change it. The button never sets
 * the language itself: the popup writes to the model, and the model's languageChanged signal
 * brings back the new label and a log entry. A change made elsewhere therefore takes the same path
 * as one picked here.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerButton.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include <algorithm>

namespace velmora::app {
namespace {

constexpr int labelWidth = 174;

} // namespace

LanguagePickerButton::LanguagePickerButton(ProjectViewModel& model, QWidget* parent)
    : StyledButton(StyledButton::Kind::secondary, QString(), parent),
      model_(model)
{
    setObjectName("languagePickerButton");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(7);
    label_ = new QLabel;
    label_->setFont(Theme::font(12, QFont::Medium));
    Theme::setTextColor(*label_, Theme::text());
    // The label covers most of the button, so it lets the mouse through; the chevron does the
    // same.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label_, 1);
    row->addSpacing(4);
    auto* chevron = new QLabel;
    chevron->setPixmap(Theme::symbol("chevron-up-down", 9, Theme::textFaint(), devicePixelRatioF()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron);

    popup_ = new LanguagePickerPopup(model_, this);
    connect(this, &QPushButton::clicked, this, &LanguagePickerButton::togglePopup);
    // The popup only reports a choice; closing it is left to this connection.
    connect(popup_, &LanguagePickerPopup::chosen, popup_, &QWidget::hide);
    connect(&model_, &ProjectViewModel::languageChanged, this, [this] {
        updateLabel();
        logLanguage();
    });
    updateLabel();
}

std::string LanguagePickerButton::interfaceLocale() const { return std::string(rawValue(model_.text().language())); }

QString LanguagePickerButton::labelText() const { return label_->text(); }

void LanguagePickerButton::updateLabel()
{
    // The automatic code gets a fixed phrase, other codes the catalog's name for the interface
    // language. The result also becomes the accessible name, as the button's own text is empty.
    const std::string& code = model_.language();
    const std::string name = code == speech::WhisperLanguageCatalog::automaticCode
                                 ? std::string("Автоматически")
                                 : speech::WhisperLanguageCatalog::displayName(code, interfaceLocale());
    const QString text = QString::fromStdString(model_.text().localized(name));
    label_->setText(text);
    setAccessibleName(text);
}

void LanguagePickerButton::logLanguage()
{
    const std::string& code = model_.language();
    model_.log("Настройка изменена: язык = " + speech::WhisperLanguageCatalog::displayName(code, interfaceLocale()) + " (" + code + ")");
}

void LanguagePickerButton::togglePopup()
{
    // With a button 198 wide and a popup 300 wide, x starts at -102 from the button's left edge,
    // which puts both right edges together.
    if (popup_->isVisible()) {
        popup_->hide();
        return;
    }
    // Under the button, its trailing edge on the button's, kept on the screen.
    QPoint place = mapToGlobal(QPoint(width() - popup_->width(), height() + 4));
    // The inner max keeps the upper bound from falling below the lower one on a screen narrower
    // than the popup, where std::clamp would be undefined.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - popup_->width())));
        // Too little room below: the popup goes above the button with the same gap of 4, but no
        // higher than the top of the usable area.
        if (place.y() + popup_->height() > area.bottom()) {
            place.setY(std::max(area.top(), mapToGlobal(QPoint(0, 0)).y() - popup_->height() - 4));
        }
    }
    popup_->move(place);
    popup_->show();
    popup_->searchField().setFocus(Qt::PopupFocusReason);
}

void LanguagePickerButton::changeEvent(QEvent* event)
{
    StyledButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // The text is a label of its own: it fades with the button's fill.
        Theme::setTextColor(*label_, isEnabled() ? Theme::text() : Theme::textFaint());
    }
}

// The width is 174 for the contents plus the two side margins of 12, so 198 whatever the
// language's name; a new choice does not shift the layout around it.
QSize LanguagePickerButton::sizeHint() const { return {labelWidth + 24, StyledButton::sizeHint().height()}; }
QSize LanguagePickerButton::minimumSizeHint() const { return sizeHint(); }

} // namespace velmora::app
