#pragma once

#include <QWidget>

namespace velmora::app {

class ProjectViewModel;
class StyledButton;

// The foot of the inspector: "Создать субтитры" at the right edge in the
// settings stage (disabled while the model works), empty otherwise. A project
// that opens in the settings stage starts the keyboard on it.
class ActionRow : public QWidget {
    Q_OBJECT
public:
    explicit ActionRow(ProjectViewModel& model, QWidget* parent = nullptr);

private:
    void refresh();
    void focusCreate();

    ProjectViewModel& model_;
    StyledButton* create_;
};

} // namespace velmora::app
