/*
 * Reserves a hidden, uniquely named file beside a target, renames it over the target on commit,
 * and removes it on destruction if no commit succeeded. The constructor and the sweep for
 * leftovers build on the same name prefix, which is how files of a killed process are recognised
 * later. A change to the naming must therefore keep both in step.
 */
#include "Platform/Foundation/PendingFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The folder a target's pending files go to.
fs::path folderOf(const fs::path& target)
{
    const fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// mkostemp's six random characters.
bool isRandomPart(std::string_view part)
{
    return part.size() == 6 && std::all_of(part.begin(), part.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

} // namespace

PendingFile::PendingFile(const fs::path& target, std::string_view tag) : target_(target)
{
    const fs::path folder = target.parent_path();
    const std::string name = namePrefix(target, tag) + "XXXXXX";
    std::string pattern = (folder.empty() ? fs::path(name) : folder / name).string();
    // Replaces the six X characters in place, so pattern holds the real name afterwards.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot write in " + folderOf(target).string());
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
    // Throws on failure, which leaves committed_ false, so the destructor still removes the file.
    fs::rename(path_, target_);
    committed_ = true;
}

std::string PendingFile::namePrefix(const fs::path& target, std::string_view tag)
{
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on the chained "+" form.
    std::string name = ".";
    name.append(target.filename().string());
    name.append(".");
    name.append(tag);
    name.append("-");
    return name;
}

void PendingFile::removeLeftovers(const fs::path& target, std::string_view tag, std::optional<std::chrono::milliseconds> minimumAge)
{
    const std::string prefix = namePrefix(target, tag);
    const auto cutoff = fs::file_time_type::clock::now() - minimumAge.value_or(std::chrono::milliseconds(0));
    std::error_code error;
    // A folder that cannot be opened gives an empty iteration.
    for (const auto& entry : fs::directory_iterator(folderOf(target), error)) {
        const std::string name = entry.path().filename().string();
        // For target a.txt and tag tmp, ".a.txt.tmp-x7Kp2Q" matches and ".a.txt.tmp-x7K" does not.
        // Links need their own check, since is_regular_file follows them.
        if (!name.starts_with(prefix) || !isRandomPart(std::string_view(name).substr(prefix.size())) || !entry.is_regular_file(error) ||
            entry.is_symlink(error)) {
            continue;
        }
        if (minimumAge) {
            std::error_code timeError;
            // With a minimum age, a file goes only if strictly older than the cutoff; one whose
            // time cannot be read stays.
            if (fs::last_write_time(entry.path(), timeError) >= cutoff || timeError) continue;
        }
        fs::remove(entry.path(), error);
    }
}

} // namespace platform
