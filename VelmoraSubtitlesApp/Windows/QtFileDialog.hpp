#pragma once

#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"

class QWidget;

namespace velmora::app {

// The model's open and save dialogs as non-modal QFileDialogs. A bundle is a
// folder, which a file dialog cannot return as a choice: inside it, its
// Info.fcpxml opens the same project.
class QtFileDialog final : public FileDialog {
public:
    explicit QtFileDialog(QWidget* parent = nullptr) : parent_(parent) {}

    void chooseFileOrFolder(const std::string& message, Completion completion) override;
    void chooseSaveLocation(const std::string& proposedName, const std::string& extension, Completion completion) override;

private:
    QWidget* parent_;
};

} // namespace velmora::app
