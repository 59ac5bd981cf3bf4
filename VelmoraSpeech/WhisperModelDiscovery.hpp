#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraSpeech/DiscoveredWhisperModel.hpp"

// Finds Whisper model folders on the local disk, so recognition can run
// without a network. Stateless; any thread may call it.
namespace velmora::speech::WhisperModelDiscovery {

// Where to look, in order: the application's shipped models, its own model
// folder, the other dictation application's model folder when given, the user
// data folder and the Flatpak application data folder. Absent roots are left out.
[[nodiscard]] std::vector<std::filesystem::path>
searchRoots(const std::optional<std::filesystem::path>& otherApplicationModels = std::nullopt);

// Every model folder under the roots, sorted by name. Never fails; blocks for
// the whole scan, at most 30,000 entries per root. Stops after the
// application's own folders when they hold a model.
[[nodiscard]] std::vector<DiscoveredWhisperModel>
discover(const std::optional<std::filesystem::path>& otherApplicationModels = std::nullopt);

// The model name of a folder name.
[[nodiscard]] std::string modelName(const std::string& folderName);

// Where a folder was found, from its path; `builtInRoot` is the shipped models' folder.
[[nodiscard]] std::string sourceName(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& builtInRoot);

} // namespace velmora::speech::WhisperModelDiscovery
