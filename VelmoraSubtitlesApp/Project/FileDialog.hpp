#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::app {

// The open dialog of one file or folder, as the project model asks for it;
// the windows bring the implementation. Main thread only.
class FileDialog {
public:
    // Absent when the user cancelled.
    using Completion = std::function<void(std::optional<std::filesystem::path> chosen)>;

    virtual ~FileDialog() = default;

    // Shows the dialog without blocking (every file may be chosen, and
    // folders, so that a bundle can be picked) and returns; `completion` runs
    // later on the main thread, once.
    virtual void chooseFileOrFolder(const std::string& message, Completion completion) = 0;
};

} // namespace velmora::app
