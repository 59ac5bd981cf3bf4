#pragma once

#include "VelmoraSubtitlesApp/Windows/DropPanel/DropReceiver.hpp"

#include <QWidget>

#include <filesystem>

class QLabel;

namespace velmora::app {

class ProjectViewModel;
class UpdateChecker;

// The editor's screen while no project is loaded: the header, a drop zone,
// the export hint, the last log line and the file chooser.
class StartScreen : public QWidget {
    Q_OBJECT
public:
    StartScreen(ProjectViewModel& model, UpdateChecker* updates, std::filesystem::path temporaryFolder, QWidget* parent = nullptr);

    // Whether a drag is over the drop zone.
    [[nodiscard]] bool dropActive() const noexcept { return dropActive_; }
    void setDropActive(bool active);
    [[nodiscard]] DropReceiver& receiver() noexcept { return receiver_; }

private:
    class Zone;
    void refreshLastLine();

    ProjectViewModel& model_;
    bool dropActive_ = false;
    DropReceiver receiver_;
    Zone* zone_;
    QLabel* lastLine_;
};

} // namespace velmora::app
