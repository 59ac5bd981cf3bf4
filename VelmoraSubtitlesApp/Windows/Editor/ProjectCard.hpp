#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace velmora {
struct TimelineSummary;
}

namespace velmora::app {

class ElidedLabel;
class LinkButton;
class Localizer;
class ProjectViewModel;

// The loaded timeline's name and size, and the actions that leave the
// project or start its recognition over. Both only ask the window, which
// decides whether to question the user first.
class ProjectCard : public DarkCard {
    Q_OBJECT
public:
    struct Questions {
        // "Перегенерировать заново".
        std::function<void()> askRegeneration;
        // Either "Сменить проект".
        std::function<void()> askChangeProject;
    };

    ProjectCard(ProjectViewModel& model, Questions questions, QWidget* parent = nullptr);

    // "75.5 с · 3 клипов · 0 титров" in the interface language's numbers.
    [[nodiscard]] static QString detailsLine(const Localizer& text, const TimelineSummary& summary);

private:
    void refresh();

    ProjectViewModel& model_;
    ElidedLabel* name_;
    QLabel* details_;
    LinkButton* titleRowChange_;
    QWidget* reviewRow_;
    LinkButton* reviewChange_;
    LinkButton* regenerate_;
};

} // namespace velmora::app
