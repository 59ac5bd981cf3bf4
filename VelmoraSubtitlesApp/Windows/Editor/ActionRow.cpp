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
    refresh();
}

void ActionRow::refresh()
{
    create_->setVisible(model_.editorStage() == EditorStage::settings);
    create_->setEnabled(!model_.isWorking());
}

} // namespace velmora::app
