#include "Platform/Foundation/PendingFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

PendingFile::PendingFile(const fs::path& target, std::string_view tag) : target_(target)
{
    const fs::path folder = target.parent_path();
    std::string name = ".";
    name.append(target.filename().string());
    name.append(".");
    name.append(tag);
    name.append("-XXXXXX");
    std::string pattern = (folder.empty() ? fs::path(name) : folder / name).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot write in " + (folder.empty() ? fs::path(".") : folder).string());
    }
    ::close(fd);
    path_ = pattern;
}

PendingFile::~PendingFile()
{
    if (!committed_) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

void PendingFile::commit()
{
    fs::rename(path_, target_);
    committed_ = true;
}

} // namespace platform
