#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::app {

// The open and save dialogs, as the project model asks for them; the windows
// bring the implementation, modal to the window they open over. The model
// does not count on that: whatever changed while a dialog was open, its
// completion checks again. Main thread only.
class FileDialog {
public:
    // Absent when the user cancelled.
    using Completion = std::function<void(std::optional<std::filesystem::path> chosen)>;
    // Closes the dialog as if cancelled; harmless once it has answered.
    using Close = std::function<void()>;

    virtual ~FileDialog() = default;

    // Shows the dialog without blocking (every file may be chosen, and
    // folders, so that a bundle can be picked), opened in `folder` (empty:
    // the dialog's own choice), and returns; `completion` runs later on the
    // main thread, once.
    virtual void chooseFileOrFolder(const std::string& message, const std::filesystem::path& folder, Completion completion) = 0;

    // Shows the save dialog without blocking, opened in `folder` (empty: the
    // dialog's own choice), proposing `proposedName`, for names with
    // `extension` (without the dot), and returns; `completion` runs later on
    // the main thread, once, with the chosen location. Nothing is written by
    // the dialog. The dialog belongs to the open project: its closing is
    // returned, for when that project goes.
    virtual Close chooseSaveLocation(const std::filesystem::path& folder, const std::string& proposedName, const std::string& extension,
                                     Completion completion) = 0;
};

} // namespace velmora::app
