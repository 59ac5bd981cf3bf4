/*
 * Builds folder paths from environment variables and the running program's location.
 * modelsFolder() and flatpakApplicationsFolder() append fixed names and return the path untested,
 * while resourcesFolder() tries its candidates in order and returns one only if it is a folder.
 */
#include "VelmoraSpeech/SpeechFolders.hpp"

#include "Platform/Foundation/EnvironmentFolders.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace velmora::speech::SpeechFolders {

namespace {

using platform::EnvironmentFolders::absoluteVariable;

bool isFolder(const std::filesystem::path& path)
{
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace

std::optional<std::filesystem::path> runningExecutable()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return executable;
}

std::filesystem::path installedResourcesBeside(const std::filesystem::path& executable)
{
    // Drops the file name, then its folder: /usr/bin/app gives /usr/share/velmora-subtitles.
    return executable.parent_path().parent_path() / "share" / "velmora-subtitles";
}

std::optional<std::filesystem::path> userDataFolder() { return platform::EnvironmentFolders::baseFolder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> modelsFolder()
{
    auto data = userDataFolder();
    if (!data) return std::nullopt;
    return *data / "Velmora Subtitles" / "Models";
}

std::optional<std::filesystem::path> flatpakApplicationsFolder()
{
    auto home = absoluteVariable("HOME");
    if (!home) return std::nullopt;
    return *home / ".var" / "app";
}

std::optional<std::filesystem::path> resourcesFolder()
{
    // A usable variable is decisive: if it names no folder, the result is absent and the later
    // candidates are not tried.
    if (auto path = absoluteVariable("VELMORA_RESOURCES_DIR")) return isFolder(*path) ? path : std::nullopt;
    if (const auto executable = runningExecutable()) {
        if (auto installed = installedResourcesBeside(*executable); isFolder(installed)) return installed;
    }
    const std::filesystem::path sourceTree(VELMORA_SOURCE_RESOURCES_DIR);
    if (isFolder(sourceTree)) return sourceTree;
    return std::nullopt;
}

} // namespace velmora::speech::SpeechFolders
