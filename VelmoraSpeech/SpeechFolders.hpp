#pragma once

#include <filesystem>
#include <optional>

// The per-user folders of the speech adaptor. The application library has the
// same XDG rules; this library sits below it and cannot reach them.
namespace velmora::speech::SpeechFolders {

// $XDG_DATA_HOME (when absolute), else $HOME/.local/share; absent when neither is usable.
[[nodiscard]] std::optional<std::filesystem::path> userDataFolder();

// "Velmora Subtitles/Models" in userDataFolder(): where downloaded models go.
[[nodiscard]] std::optional<std::filesystem::path> modelsFolder();

} // namespace velmora::speech::SpeechFolders
