#include "VelmoraSubtitlesApp/CrashMarker.hpp"

#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace velmora::app {
namespace {

const char* const markerExtension = ".marker";

bool isSameFile(int descriptor, const std::filesystem::path& file)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::stat(file.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Whether this call removed an abandoned marker. Another instance collecting
// at the same moment may have taken it first: then it is still locked, or
// no longer the file under that name.
bool collect(const std::filesystem::path& file)
{
    // Only regular files are markers: a named pipe under a marker's name would block a
    // plain open() until a writer came.
    std::optional<platform::RegularFile> marker;
    try {
        marker.emplace(platform::RegularFile::open(file, platform::RegularFile::Links::refuse));
    } catch (const platform::RegularFileError&) {
        return false;
    }
    const bool abandoned = ::flock(marker->descriptor(), LOCK_EX | LOCK_NB) == 0 && isSameFile(marker->descriptor(), file);
    return abandoned && ::unlink(file.c_str()) == 0;
}

} // namespace

std::optional<CrashMarker> CrashMarker::create(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::nullopt;
    const std::string name = "session-" + std::to_string(::getpid()) + "-" + platform::UUID::random().uuidString();
    // Locked before it takes the name a collector looks for.
    const auto pending = folder / (name + ".pending");
    const auto file = folder / (name + markerExtension);
    const int descriptor = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::nullopt;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::rename(pending.c_str(), file.c_str()) != 0) {
        ::unlink(pending.c_str());
        ::close(descriptor);
        return std::nullopt;
    }
    return CrashMarker(file, descriptor);
}

std::size_t CrashMarker::collectAbandoned(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto& file = it->path();
        if (file.extension() == markerExtension && collect(file)) ++count;
    }
    return count;
}

CrashMarker::CrashMarker(CrashMarker&& other) noexcept : file_(std::move(other.file_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

CrashMarker& CrashMarker::operator=(CrashMarker&& other) noexcept
{
    if (this != &other) {
        close();
        file_ = std::move(other.file_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

CrashMarker::~CrashMarker() { close(); }

void CrashMarker::remove()
{
    if (descriptor_ < 0) return;
    ::unlink(file_.c_str());
    close();
}

void CrashMarker::close() noexcept
{
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

} // namespace velmora::app
