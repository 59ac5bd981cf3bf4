#include "VelmoraSpeech/SpeechFolders.hpp"

#include <cstdlib>
#include <string>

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

} // namespace velmora::speech::SpeechFolders
