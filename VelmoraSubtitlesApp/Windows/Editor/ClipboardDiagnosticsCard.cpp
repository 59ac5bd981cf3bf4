/*
 * Sends two commands to the model, reading the clipboard and opening the saved payload, and shows
 * what the model then reports. The buttons change nothing on the card themselves: the model's
 * change signals lead to refresh, which reads the report, the payload folder and the three
 * template flags again. The constructor makes all labels before its first refresh, which uses them
 * without checking for null.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ClipboardDiagnosticsCard.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/LinkButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/WrappingRowLayout.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora::app {
namespace {

// The label is made without a parent; the layout it is added to gives it one, and with that its
// owner.
QLabel* faintLabel(double pointSize)
{
    auto* label = new QLabel;
    label->setFont(Theme::font(pointSize));
    Theme::setTextColor(*label, Theme::textFaint());
    return label;
}

} // namespace

// A plain search for the Russian negation in small letters with a space after it, anywhere in the
// text: "Focus Blur не считан" counts, "Focus Blur готов" does not. An empty report is no warning.
bool ClipboardDiagnosticsCard::isWarningReport(const std::string& report) { return report.find("не ") != std::string::npos; }

ClipboardDiagnosticsCard::ClipboardDiagnosticsCard(ProjectViewModel& model, QWidget* parent)
    : DarkCard(14, new QWidget, parent),
      model_(model)
{
    setObjectName("clipboardDiagnosticsCard");
    const Localizer& text = model.text();
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    auto* symbol = new QLabel;
    symbol->setPixmap(Theme::symbol("doc-on-clipboard", 14, Theme::titleClip(), devicePixelRatioF()));
    header->addWidget(symbol);
    auto* title = new QLabel(QString::fromStdString(text.localized("Диагностика буфера Final Cut")));
    title->setFont(Theme::font(11.5, QFont::DemiBold));
    Theme::setTextColor(*title, Theme::text());
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);

    auto* instruction = faintLabel(9.5);
    instruction->setText(QString::fromStdString(
        text.localized("Выделите в Final Cut служебный Custom и несколько оформленных титров, нажмите ⌘C, затем считайте буфер здесь.")));
    instruction->setWordWrap(true);
    column->addWidget(instruction);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* read = new StyledButton(StyledButton::Kind::secondary, QString::fromStdString(text.localized("Считать буфер FCP")));
    read->setObjectName("readClipboardButton");
    connect(read, &QPushButton::clicked, this, [this] { model_.inspectFinalCutClipboard(); });
    buttons->addWidget(read);
    payload_ = new LinkButton(QString::fromStdString(text.localized("Показать payload")), 9.5);
    payload_->setObjectName("showPayloadButton");
    connect(payload_, &QPushButton::clicked, this, [this] { model_.openClipboardDiagnostics(); });
    buttons->addWidget(payload_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    report_ = new QLabel;
    report_->setObjectName("clipboardReport");
    report_->setFont(Theme::monospaceFont(9.5));
    report_->setWordWrap(true);
    // Lets the user select part of the report with the mouse and copy it.
    report_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(report_);

    // One line where the texts fit (in English), two in Russian: a single
    // row would be wider than the column once its scroll bar shows.
    auto* statuses = new QWidget;
    statuses->setObjectName("templateStatuses");
    auto* flow = new WrappingRowLayout(12, 4, statuses);
    // Fills the three Status members through pointers, so the object names below and refresh find
    // their labels set. Each symbol and its text share one widget, which makes the row wrap
    // between pairs and not inside one.
    for (Status* status : {&basic_, &focus_, &karaoke_}) {
        auto* pairWidget = new QWidget;
        auto* pair = new QHBoxLayout(pairWidget);
        pair->setContentsMargins(0, 0, 0, 0);
        pair->setSpacing(4);
        status->symbol = new QLabel;
        status->text = faintLabel(9.5);
        pair->addWidget(status->symbol);
        pair->addWidget(status->text);
        flow->addWidget(pairWidget);
    }
    basic_.text->setObjectName("basicTemplateStatus");
    focus_.text->setObjectName("focusTemplateStatus");
    karaoke_.text->setObjectName("karaokeTemplateStatus");
    column->addWidget(statuses);

    // One slot serves all five signals and reads everything anew, so it does not matter which of
    // them comes first or how many follow a single clipboard read.
    for (auto signal : {&ProjectViewModel::clipboardReportChanged, &ProjectViewModel::lastClipboardDirectoryChanged,
                        &ProjectViewModel::basicClipboardTemplateReadyChanged, &ProjectViewModel::focusClipboardTemplateReadyChanged,
                        &ProjectViewModel::karaokeClipboardTemplateReadyChanged}) {
        connect(&model_, signal, this, &ClipboardDiagnosticsCard::refresh);
    }
    refresh();
}

void ClipboardDiagnosticsCard::refresh()
{
    const Localizer& text = model_.text();
    // Without a saved folder there is no payload to open, so the link stays hidden until the model
    // has one.
    payload_->setVisible(model_.lastClipboardDirectory().has_value());
    report_->setText(QString::fromStdString(model_.clipboardReport()));
    // Set on every refresh, in both cases, so that an orange report turns dim again once a later
    // one has no negation.
    Theme::setTextColor(*report_, isWarningReport(model_.clipboardReport()) ? QColor(255, 159, 10) : Theme::textDim());
    // Takes the pair of keys for one template and picks by its flag: with ready false, the basic
    // one shows an empty circle and "Базовый не считан", passed through the localizer.
    const auto show = [&](const Status& status, bool ready, const char* readyKey, const char* missingKey) {
        status.text->setText(QString::fromStdString(text.localized(ready ? readyKey : missingKey)));
        status.symbol->setPixmap(Theme::symbol(ready ? "checkmark-circle" : "circle", 10, Theme::textFaint(), devicePixelRatioF()));
    };
    show(basic_, model_.basicClipboardTemplateReady(), "Базовый готов", "Базовый не считан");
    show(focus_, model_.focusClipboardTemplateReady(), "Focus Blur готов", "Focus Blur не считан");
    show(karaoke_, model_.karaokeClipboardTemplateReady(), "Karaoke готов", "Karaoke не считан");
}

} // namespace velmora::app
