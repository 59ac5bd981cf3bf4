#include "VelmoraSpeech/SpeechFolders.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace velmora::speech::SpeechFolders {

namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

bool isFolder(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::optional<std::filesystem::path> installedResources()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return executable.parent_path().parent_path() / "share" / "velmora-subtitles";
}

} // namespace

std::optional<std::filesystem::path> userDataFolder()
{
    if (auto folder = absoluteVariable("XDG_DATA_HOME")) return folder;
    if (auto home = absoluteVariable("HOME")) return *home / ".local/share";
    return std::nullopt;
}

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
    if (auto path = absoluteVariable("VELMORA_RESOURCES_DIR")) return isFolder(*path) ? path : std::nullopt;
    if (auto installed = installedResources(); installed && isFolder(*installed)) return installed;
    const std::filesystem::path sourceTree(VELMORA_SOURCE_RESOURCES_DIR);
    if (isFolder(sourceTree)) return sourceTree;
    return std::nullopt;
}

} // namespace velmora::speech::SpeechFolders
