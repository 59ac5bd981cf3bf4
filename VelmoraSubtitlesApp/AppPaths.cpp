#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include "Platform/Foundation/FileDescriptor.hpp"

#include "Platform/Foundation/EnvironmentFolders.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <system_error>

namespace velmora::app::AppPaths {
namespace {

const char* const applicationFolderName = "Velmora Subtitles";
const char* const executableName = "velmora-subtitles";

using platform::EnvironmentFolders::absoluteVariable;
using platform::EnvironmentFolders::baseFolder;

std::optional<std::filesystem::path> applicationFolderIn(const char* variable, const char* defaultBelowHome)
{
    auto base = baseFolder(variable, defaultBelowHome);
    if (!base) {
        return std::nullopt;
    }
    return *base / applicationFolderName;
}

[[noreturn]] void refuse(const char* what, const std::filesystem::path& folder, int error)
{
    throw std::filesystem::filesystem_error(what, folder, std::error_code(error, std::system_category()));
}

// The characters mkdtemp() fills in.
constexpr std::size_t uniqueCharacters = 6;

// Whether `folder` is a real folder (a symbolic link is not followed) of this
// user that no one else may enter. The owner's own rights are given back when
// a umask such as 0277 took them (mkdir and mkdtemp made it 0500): no one else
// could enter it meanwhile.
bool isPrivateFolder(const std::filesystem::path& folder)
{
    const platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
        return false;
    }
    return (status.st_mode & 0700) == 0700 || ::fchmod(fd.get(), 0700) == 0;
}

} // namespace

std::optional<std::filesystem::path> applicationSupportFolder() { return speech::SpeechFolders::userDataFolder(); }

std::optional<std::filesystem::path> logsFolder() { return applicationFolderIn("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> sessionLogFile()
{
    auto folder = logsFolder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "session.log";
}

std::optional<std::filesystem::path> cacheFolder() { return applicationFolderIn("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> settingsFile()
{
    auto folder = applicationFolderIn("XDG_CONFIG_HOME", ".config");
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "settings.json";
}

// The speech library below this one finds shipped models in the same folder.
std::optional<std::filesystem::path> resourcesFolder() { return speech::SpeechFolders::resourcesFolder(); }

bool isInstalledExecutable(const std::filesystem::path& executable)
{
    std::error_code error;
    return executable.filename() == executableName &&
           std::filesystem::is_directory(speech::SpeechFolders::installedResourcesBeside(executable), error);
}

std::filesystem::path privateFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse("cannot create the temporary folder", folder, errno);
    }
    if (!isPrivateFolder(folder)) {
        refuse("the temporary folder is not private", folder, EPERM);
    }
    return folder;
}

std::filesystem::path temporaryFolder()
{
    const auto base = absoluteVariable("TMPDIR").value_or("/tmp");
    const std::string name = std::string("velmora-subtitles-") + std::to_string(::getuid());
    const auto folder = base / name;
    if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(folder)) {
        return folder;
    }
    // Someone else's entry holds the name (a link, a file, a folder others may
    // enter, another user's): it is never entered. A folder of our own beside
    // it, under a name no one can guess, serves instead; once made, the first
    // one in name order, so that later launches meet in it (the single
    // instance's socket, the drop copies a crashed instance left).
    const std::string prefix = name + "-";
    std::optional<std::filesystem::path> ours;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error)) {
        const std::string entryName = entry->path().filename().string();
        if (entryName.size() == prefix.size() + uniqueCharacters && entryName.starts_with(prefix) && (!ours || entry->path() < *ours) &&
            isPrivateFolder(entry->path())) {
            ours = entry->path();
        }
    }
    if (ours) {
        return *ours;
    }
    const auto pattern = base / (prefix + std::string(uniqueCharacters, 'X'));
    std::string fresh = pattern.string();
    if (::mkdtemp(fresh.data()) == nullptr) {
        refuse("cannot create a private temporary folder", pattern, errno);
    }
    if (!isPrivateFolder(fresh)) {
        refuse("cannot create a private temporary folder", fresh, EPERM);
    }
    return fresh;
}

} // namespace velmora::app::AppPaths
