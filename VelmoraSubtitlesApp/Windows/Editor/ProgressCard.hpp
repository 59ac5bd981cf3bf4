#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

class QLabel;
class QProgressBar;

namespace velmora::app {

class Clock;
class LinkButton;
class ProjectViewModel;

// The card of a running task: what runs, the model's status and estimate,
// the progress bar and the cancel button. Shown by the editor while the
// model works.
class ProgressCard : public DarkCard {
    Q_OBJECT
public:
    ProgressCard(ProjectViewModel& model, const Clock& clock, QWidget* parent = nullptr);

private:
    void refresh();

    ProjectViewModel& model_;
    QLabel* title_;
    QLabel* status_;
    QLabel* estimate_;
    LinkButton* cancel_;
    QProgressBar* bar_;
};

} // namespace velmora::app
