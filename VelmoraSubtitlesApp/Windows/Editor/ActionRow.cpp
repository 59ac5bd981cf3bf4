/*
 * Keeps the create button in step with the model's editor stage and working flag, and moves the
 * keyboard to it when a project is ready for settings. Signals lead to refresh at once, while
 * focusing is queued until the event loop runs again, so refresh has already set the button's
 * visibility and enabled state by then.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ActionRow.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"

#include <QHBoxLayout>

namespace velmora::app {

ActionRow::ActionRow(ProjectViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName("actionRow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    create_ = new StyledButton(StyledButton::Kind::primary, QString::fromStdString(model.text().localized("Создать субтитры")));
    create_->setObjectName("createSubtitlesButton");
    create_->setSymbol("waveform");
    connect(create_, &QPushButton::clicked, this, [this] { model_.createSubtitles(); });
    row->addWidget(create_);
    connect(&model_, &ProjectViewModel::editorStageChanged, this, &ActionRow::refresh);
    connect(&model_, &ProjectViewModel::isWorkingChanged, this, &ActionRow::refresh);
    // Once the window has laid the new stage out: a hidden button takes no focus.
    const auto focusLater = [this] { QMetaObject::invokeMethod(this, &ActionRow::focusCreate, Qt::QueuedConnection); };
    connect(&model_, &ProjectViewModel::summaryChanged, this, focusLater);
    connect(&model_, &ProjectViewModel::editorStageChanged, this, focusLater);
    refresh();
    // The editor is made when it is first shown, the project often loaded by then.
    focusLater();
}

void ActionRow::focusCreate()
{
    // Tested when the queued call runs, since the stage or summary may have changed after it was
    // posted. Visibility is asked relative to the window, so a window that is itself still hidden
    // does not rule the button out.
    if (model_.summary() && model_.editorStage() == EditorStage::settings && create_->isVisibleTo(window()) && create_->isEnabled()) {
        create_->setFocus(Qt::OtherFocusReason);
    }
}

void ActionRow::refresh()
{
    create_->setVisible(model_.editorStage() == EditorStage::settings);
    create_->setEnabled(!model_.isWorking());
}

} // namespace velmora::app
