#pragma once

#include <filesystem>
#include <optional>

// The folders of the speech adaptor. The application library follows the same
// rules; this library sits below it and cannot reach them. Each root follows
// its environment variable (absolute values only), which is how tests move it.
namespace velmora::speech::SpeechFolders {

// $XDG_DATA_HOME, else $HOME/.local/share; absent when neither is usable.
[[nodiscard]] std::optional<std::filesystem::path> userDataFolder();

// "Velmora Subtitles/Models" in userDataFolder(): where downloaded models go.
[[nodiscard]] std::optional<std::filesystem::path> modelsFolder();

// $HOME/.var/app, where Flatpak applications keep their data.
[[nodiscard]] std::optional<std::filesystem::path> flatpakApplicationsFolder();

// The running executable, read from /proc/self/exe; absent when unreadable.
[[nodiscard]] std::optional<std::filesystem::path> runningExecutable();

// "share/velmora-subtitles" beside the "bin" folder that holds `executable`.
[[nodiscard]] std::filesystem::path installedResourcesBeside(const std::filesystem::path& executable);

// The application's resources: $VELMORA_RESOURCES_DIR; else
// "share/velmora-subtitles" beside the "bin" folder of the running executable;
// else the source tree's resources/ when run from a build folder. Absent when none exists.
[[nodiscard]] std::optional<std::filesystem::path> resourcesFolder();

} // namespace velmora::speech::SpeechFolders
