/*
 * Shows the loaded project's name and a line of its figures, with the actions laid out in two
 * places of which one is visible at a time: a change link beside the name, or in the review stage
 * a separate row that also offers the regeneration. Clicks go to the callbacks handed in at
 * construction, while the model is only read. The model's signals all run the same refresh, which
 * sets texts, visibility and availability together.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ProjectCard.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/ElidedLabel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/LinkButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora::app {

QString ProjectCard::detailsLine(const Localizer& text, const TimelineSummary& summary)
{
    // Both parts become doubles before the division, so a duration of 151/2 gives 75.5 and keeps
    // its fraction.
    const double seconds = static_cast<double>(summary.duration.numerator()) / static_cast<double>(summary.duration.denominator());
    // Each count comes with three word forms, as Russian needs them: 1 клип, 2 клипа, 5 клипов.
    return QString::fromStdString(text.format("%.1f с", seconds) + " · " +
                                  text.plural(summary.assetCount, {"%d клип", "%d клипа", "%d клипов"}) + " · " +
                                  text.plural(summary.existingTitleCount, {"%d титр", "%d титра", "%d титров"}));
}

ProjectCard::ProjectCard(ProjectViewModel& model, Questions questions, QWidget* parent) : DarkCard(14, new QWidget, parent), model_(model)
{
    setObjectName("projectCard");
    const Localizer& text = model.text();
    const QString change = QString::fromStdString(text.localized("Сменить проект"));
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto* symbol = new QLabel;
    symbol->setPixmap(Theme::symbol("rectangle-stack", 22, Theme::titleClip(), devicePixelRatioF()));
    titleRow->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    name_ = new ElidedLabel(13, QFont::DemiBold, Theme::text());
    name_->setObjectName("projectName");
    texts->addWidget(name_);
    details_ = new QLabel;
    details_->setObjectName("projectDetails");
    details_->setFont(Theme::font(10.5));
    Theme::setTextColor(*details_, Theme::textFaint());
    texts->addWidget(details_);
    titleRow->addLayout(texts, 1);
    titleRowChange_ = new LinkButton(change, 12);
    titleRowChange_->setObjectName("changeProjectButton");
    titleRow->addWidget(titleRowChange_);
    column->addLayout(titleRow);

    // The divider and both links of the review stage share this parent, so refresh shows or hides
    // them with one call.
    reviewRow_ = new QWidget;
    reviewRow_->setObjectName("projectReviewRow");
    auto* reviewColumn = new QVBoxLayout(reviewRow_);
    reviewColumn->setContentsMargins(0, 0, 0, 0);
    reviewColumn->setSpacing(9);
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    // A frame without a style draws nothing itself; the one pixel line is its filled background,
    // which would stay unpainted without this.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::hairline());
    divider->setPalette(dividerPalette);
    reviewColumn->addWidget(divider);
    auto* bottomRow = new QHBoxLayout;
    reviewChange_ = new LinkButton(change, 12);
    reviewChange_->setObjectName("reviewChangeProjectButton");
    bottomRow->addWidget(reviewChange_);
    bottomRow->addStretch(1);
    regenerate_ = new LinkButton(QString::fromStdString(text.localized("Перегенерировать заново")), 12);
    regenerate_->setObjectName("regenerateButton");
    bottomRow->addWidget(regenerate_);
    reviewColumn->addLayout(bottomRow);
    column->addWidget(reviewRow_);

    // Wraps a callback so that a click does nothing when it is empty; calling an empty
    // std::function would throw.
    const auto asking = [](std::function<void()> ask) {
        return [ask = std::move(ask)] {
            if (ask) {
                ask();
            }
        };
    };
    // Two links need this callback, so it is copied for each; askRegeneration has one user and is
    // moved.
    connect(titleRowChange_, &QPushButton::clicked, this, asking(questions.askChangeProject));
    connect(reviewChange_, &QPushButton::clicked, this, asking(questions.askChangeProject));
    connect(regenerate_, &QPushButton::clicked, this, asking(std::move(questions.askRegeneration)));

    connect(&model_, &ProjectViewModel::summaryChanged, this, &ProjectCard::refresh);
    connect(&model_, &ProjectViewModel::editorStageChanged, this, &ProjectCard::refresh);
    connect(&model_, &ProjectViewModel::isWorkingChanged, this, &ProjectCard::refresh);
    refresh();
}

void ProjectCard::refresh()
{
    // Without a summary the labels keep the texts they last showed.
    if (const auto& summary = model_.summary()) {
        name_->setText(QString::fromStdString(summary->sequenceName));
        details_->setText(detailsLine(model_.text(), *summary));
    }
    const bool review = model_.editorStage() == EditorStage::review;
    // The link beside the name and the review row exclude each other, so the change action is
    // offered exactly once.
    titleRowChange_->setVisible(!review);
    reviewRow_->setVisible(review);
    // The FCPXMLD write and the export run in review too: a reset or a
    // regeneration under them would let their result land on a forgotten
    // project (the model refuses a generation then anyway).
    titleRowChange_->setEnabled(!model_.isWorking());
    reviewChange_->setEnabled(!model_.isWorking());
    regenerate_->setEnabled(!model_.isWorking());
}

} // namespace velmora::app
