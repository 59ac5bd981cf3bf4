#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace velmora::app {

class ElidedLabel;
class ProjectViewModel;
class UpdateChecker;

// The editor's title row: symbol and name, the update badge while a newer
// version is known, the model's status on one line and the About button.
class EditorHeader : public QWidget {
    Q_OBJECT
public:
    // `updates` may be null: no badge then.
    EditorHeader(ProjectViewModel& model, UpdateChecker* updates, QWidget* parent = nullptr);

private:
    void refreshBadge();
    void showAbout();

    ProjectViewModel& model_;
    QPointer<UpdateChecker> updates_;
    QPushButton* badge_;
    ElidedLabel* status_;
};

} // namespace velmora::app
