#pragma once

// One private folder for a fuzzer's process, removed at its end. It is made on
// the memory file system where there is one: the stores under test sync each
// file they write, and on a disk those syncs took nearly all of an input's time
// (some fifty inputs a second). They do the same work on either.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace fuzzing {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag)
    {
        for (const auto& base : {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path()}) {
            std::string pattern = (base / (tag + "-XXXXXX")).string();
            if (::mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
        std::abort();
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Takes away everything the last input left.
    void empty() const
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) std::filesystem::remove_all(entry.path(), ignored);
    }

private:
    std::filesystem::path path_;
};

} // namespace fuzzing
