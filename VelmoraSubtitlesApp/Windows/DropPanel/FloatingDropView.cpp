#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/AppIconView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/SwitchControl.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropZone.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace velmora::app {
namespace {

const char* const alwaysOnTopKey = "dropPanelAlwaysOnTop";

} // namespace

bool FloatingDropView::alwaysOnTop(const SettingsStore& settings)
{
    // Only a stored Boolean false is off; a number, text or list counts as on.
    return settings.storedBoolean(alwaysOnTopKey).value_or(true);
}

FloatingDropView::FloatingDropView(ProjectViewModel& model, SettingsStore& settings, Actions actions, std::filesystem::path temporaryFolder,
                                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      settings_(settings),
      actions_(std::move(actions))
{
    setObjectName("floatingDropView");
    Theme::fillWithWindowColour(*this);
    const Localizer& text = model.text();
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new AppIconView(28));
    auto* title = new QLabel(QStringLiteral("Velmora Subtitles")) /* the name, in every language */;
    title->setFont(Theme::font(14, QFont::DemiBold));
    Theme::setTextColor(*title, Theme::text());
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addSpacing(8);
    switch_ = new SwitchControl(localized("Поверх всех окон"));
    switch_->setObjectName("alwaysOnTopSwitch");
    switch_->setChecked(alwaysOnTop(settings));
    connect(switch_, &SwitchControl::toggled, this, [this](bool on) {
        settings_.setBoolean(alwaysOnTopKey, on);
        if (actions_.alwaysOnTopChanged) {
            actions_.alwaysOnTopChanged(on);
        }
    });
    titleRow->addWidget(switch_);
    column->addLayout(titleRow);

    DropReceiver::Callbacks callbacks{
        .onURL =
            [this](const std::filesystem::path& path) {
                if (actions_.openDocument) {
                    actions_.openDocument(path);
                }
            },
        .onLog = [this](const std::string& line) { model_.log(line); },
        .onTargeted = {},
    };
    zone_ = new DropZone(text, std::move(callbacks), std::move(temporaryFolder), [this] {
        if (actions_.chooseInput) {
            actions_.chooseInput();
        }
    });
    column->addWidget(zone_, 1);
    zone_->setLoading(model_.isLoading());
    connect(&model_, &ProjectViewModel::isLoadingChanged, this, [this] { zone_->setLoading(model_.isLoading()); });

    auto* bottomRow = new QHBoxLayout;
    auto* privacy = new QLabel(localized("Звук распознаётся на этом компьютере и никуда не отправляется"));
    privacy->setFont(Theme::font(10));
    Theme::setTextColor(*privacy, Theme::textFaint());
    // Wraps rather than loses its end when the font runs wider than planned.
    privacy->setWordWrap(true);
    bottomRow->addWidget(privacy, 1);
    auto* about = new StyledButton(StyledButton::Kind::gradient, localized("Об авторе"));
    about->setObjectName("aboutButton");
    about->setSymbol("person-circle");
    about->setLabelFont(10.5, QFont::DemiBold);
    connect(about, &QPushButton::clicked, this, [this] {
        if (const auto& show = model_.onShowAbout()) {
            show();
        }
    });
    bottomRow->addWidget(about);
    column->addLayout(bottomRow);

    connect(&model_, &ProjectViewModel::errorMessageChanged, this, [this] { showError(); });
}

void FloatingDropView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The keyboard starts on the zone (Space or Return opens the chooser),
    // once the view is in its window: a focus given before is lost when the
    // view is put there. Later showings keep the focus where it was left.
    if (const QWidget* focused = window()->focusWidget(); focused == nullptr || !isAncestorOf(focused)) {
        zone_->setFocus(Qt::OtherFocusReason);
    }
    // An error raised while the panel was hidden (behind the guide, or with
    // every window closed), once the panel is up.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<FloatingDropView>(this)] {
            if (self && self->model_.errorMessage() && !self->alert_) {
                self->showError();
            }
        },
        Qt::QueuedConnection);
}

void FloatingDropView::showError()
{
    const auto& message = model_.errorMessage();
    if (!message) {
        if (alert_) {
            alert_->close();
        }
        return;
    }
    if (!isVisible()) {
        return; // the editor window shows the model's errors while it is up
    }
    if (!alert_) {
        alert_ = new QMessageBox(this);
        alert_->setObjectName("dropErrorAlert");
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->setIcon(QMessageBox::Warning);
        alert_->setText(QString::fromStdString(model_.text().localized("Не удалось открыть проект")));
        alert_->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        connect(alert_, &QMessageBox::finished, this, [this] { model_.setErrorMessage(std::nullopt); });
        FocusReturn::afterClosing(*alert_);
    }
    alert_->setInformativeText(QString::fromStdString(*message));
    alert_->open();
}

} // namespace velmora::app
