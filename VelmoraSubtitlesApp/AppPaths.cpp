#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include "Platform/Foundation/FileDescriptor.hpp"

#include "Platform/Foundation/EnvironmentFolders.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::filesystem::path temporaryFolder()
{
    const auto base = absoluteVariable("TMPDIR").value_or("/tmp");
    const auto folder = base / (std::string("velmora-subtitles-") + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse("cannot create the temporary folder", folder, errno);
    }
    // O_NOFOLLOW: a symbolic link planted under our name fails here (ELOOP)
    // instead of being entered; the checks below then look at what was opened.
    platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        refuse("the temporary folder is not a folder of ours", folder, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        refuse("cannot inspect the temporary folder", folder, errno);
    }
    if (status.st_uid != ::getuid() || (status.st_mode & 0777) != 0700) {
        refuse("the temporary folder is not private", folder, EPERM);
    }
    return folder;
}

} // namespace velmora::app::AppPaths
