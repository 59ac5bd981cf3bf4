#pragma once

#include "VelmoraSubtitlesApp/Windows/DarkCard.hpp"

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
// project or start its recognition over (the latter only asks, through
// `askRegeneration`).
class ProjectCard : public DarkCard {
    Q_OBJECT
public:
    ProjectCard(ProjectViewModel& model, std::function<void()> askRegeneration, QWidget* parent = nullptr);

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
