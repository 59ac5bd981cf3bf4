#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>

class QMessageBox;

namespace velmora::app {

class DropZone;
class ProjectViewModel;
class SettingsStore;
class SwitchControl;

// The drop panel's content: title row with the always-on-top switch, the drop
// zone (saying so while the model reads a project), the privacy line and the
// About button; the model's error message as an alert. Never closes its
// panel: the controller does on a load.
class FloatingDropView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // A dropped project; the window controller opens it (AppController::openDocument).
        std::function<void(const std::filesystem::path&)> openDocument;
        // The file chooser.
        std::function<void()> chooseInput;
        // The switch's new value, after it was stored.
        std::function<void(bool)> alwaysOnTopChanged;
    };

    FloatingDropView(ProjectViewModel& model, SettingsStore& settings, Actions actions, std::filesystem::path temporaryFolder,
                     QWidget* parent = nullptr);

    // "dropPanelAlwaysOnTop"; absent or not a Boolean counts as on.
    [[nodiscard]] static bool alwaysOnTop(const SettingsStore& settings);

    [[nodiscard]] DropZone& dropZone() const noexcept { return *zone_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showError();

    ProjectViewModel& model_;
    SettingsStore& settings_;
    Actions actions_;
    DropZone* zone_;
    SwitchControl* switch_;
    QPointer<QMessageBox> alert_;
};

} // namespace velmora::app
