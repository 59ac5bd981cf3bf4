/*
 * Lays out the animation, three lines of text, a cancel button and a progress bar once, then
 * mirrors the model into them. The model's signals all lead to the one refresh, which reads
 * everything it shows again, so the order in which they arrive does not matter. The only request
 * that goes back to the model is the cancellation.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ProgressCard.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/LinkButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ProcessingAnimation.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora::app {
namespace {

// The bar counts in whole numbers, so the fraction is scaled to thousandths: 0.4567 becomes step
// 457.
constexpr int barSteps = 1000;

} // namespace

ProgressCard::ProgressCard(ProjectViewModel& model, const Clock& clock, QWidget* parent) : DarkCard(14, new QWidget, parent), model_(model)
{
    setObjectName("progressCard");
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* info = new QHBoxLayout;
    info->setSpacing(12);
    info->addWidget(new ProcessingAnimation(clock));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = Theme::wrappedLabel(12, QFont::DemiBold, Theme::text());
    title_->setObjectName("progressTitle");
    texts->addWidget(title_);
    status_ = Theme::wrappedLabel(10.5, QFont::Normal, Theme::textDim());
    status_->setObjectName("progressStatus");
    texts->addWidget(status_);
    estimate_ = Theme::wrappedLabel(9.5, QFont::Normal, Theme::textFaint());
    estimate_->setObjectName("progressEstimate");
    texts->addWidget(estimate_);
    // The stretch gives the texts the spare width of the row and keeps the cancel button at its
    // far end.
    info->addLayout(texts, 1);
    cancel_ = new LinkButton(QString::fromStdString(model.text().localized("Отменить")), 12);
    cancel_->setObjectName("cancelGenerationButton");
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelGeneration(); });
    info->addWidget(cancel_);
    column->addLayout(info);

    bar_ = new QProgressBar;
    bar_->setObjectName("progressBar");
    bar_->setRange(0, barSteps);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(5);
    QPalette barPalette = bar_->palette();
    barPalette.setColor(QPalette::Highlight, Theme::accent());
    bar_->setPalette(barPalette);
    column->addWidget(bar_);

    connect(&model_, &ProjectViewModel::statusChanged, this, &ProgressCard::refresh);
    connect(&model_, &ProjectViewModel::estimatedTimeChanged, this, &ProgressCard::refresh);
    connect(&model_, &ProjectViewModel::progressChanged, this, &ProgressCard::refresh);
    connect(&model_, &ProjectViewModel::editorStageChanged, this, &ProgressCard::refresh);
    connect(&model_, &ProjectViewModel::isWorkingChanged, this, &ProgressCard::refresh);
    // The signals report only later changes, so the present state has to be read once here.
    refresh();
}

void ProgressCard::refresh()
{
    // Generation runs in the processing stage; in review the model works on
    // the FCPXMLD bundle (its write or its export), which has no cancel.
    const bool generating = model_.editorStage() == EditorStage::processing;
    title_->setText(QString::fromStdString(model_.text().localized(generating ? "Создаём субтитры…" : "Готовим FCPXMLD…")));
    // Outside the processing stage the button stays in its place but cannot be clicked.
    cancel_->setEnabled(generating);
    status_->setText(QString::fromStdString(model_.status()));
    estimate_->setText(QString::fromStdString(model_.estimatedTime()));
    // A hidden label takes neither a line nor spacing in the layout, so an empty estimate leaves
    // no gap.
    estimate_->setVisible(!model_.estimatedTime().empty());
    // The finite test has to come before the clamp, which does not turn a NaN into a number that
    // lround could round. NaN and both infinities show an empty bar, while 1.7 shows a full one.
    const double progress = std::isfinite(model_.progress()) ? std::clamp(model_.progress(), 0.0, 1.0) : 0.0;
    bar_->setValue(static_cast<int>(std::lround(progress * barSteps)));
}

} // namespace velmora::app
