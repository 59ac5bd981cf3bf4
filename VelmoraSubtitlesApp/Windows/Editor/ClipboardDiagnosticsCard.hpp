#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

class QLabel;

namespace velmora::app {

class LinkButton;
class ProjectViewModel;

// Captures Final Cut Pro's own pasteboard content as native templates: the
// instruction, the read button, the model's report, the folder of the last
// payload and which of the three templates are ready.
class ClipboardDiagnosticsCard : public DarkCard {
    Q_OBJECT
public:
    explicit ClipboardDiagnosticsCard(ProjectViewModel& model, QWidget* parent = nullptr);

    // Orange for a report that says something was not found.
    [[nodiscard]] static bool isWarningReport(const std::string& report);

private:
    void refresh();

    ProjectViewModel& model_;
    LinkButton* payload_;
    QLabel* report_;
    struct Status {
        QLabel* symbol;
        QLabel* text;
    };
    Status basic_;
    Status focus_;
    Status karaoke_;
};

} // namespace velmora::app
