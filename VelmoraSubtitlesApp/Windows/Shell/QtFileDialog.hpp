#pragma once

#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"

class QWidget;

namespace velmora::app {

// The model's open and save dialogs as QFileDialogs, Qt's own (in the
// interface language through Qt's translations), modal to the window they
// are opened over without a nested event loop. The open dialog returns an
// .fcpxmld bundle, a folder, as the document it is. Without a folder given,
// both open in the home folder, never the process's working folder.
class QtFileDialog final : public FileDialog {
public:
    // `parent`: the window the dialogs block; none: the window active when one opens.
    explicit QtFileDialog(QWidget* parent = nullptr) : parent_(parent) {}

    void chooseFileOrFolder(const std::string& message, const std::filesystem::path& folder, Completion completion) override;
    Close chooseSaveLocation(const std::filesystem::path& folder, const std::string& proposedName, const std::string& extension,
                             Completion completion) override;

private:
    [[nodiscard]] QWidget* owner() const;

    QWidget* parent_;
};

} // namespace velmora::app
