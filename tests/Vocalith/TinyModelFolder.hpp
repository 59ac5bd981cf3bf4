#pragma once

// The generated tiny model folder, made once per test process, and folders
// that differ from it in a few entries.

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperModelGenerator.hpp"

namespace vocalith::testing {

inline const std::filesystem::path& tinyModelFolder()
{
    static const auto folder = [] {
        auto made = std::make_unique<testsupport::TemporaryFolder>();
        velmora::tools::WhisperModelGenerator::writeModelFolder(made->path(), velmora::tools::WhisperModelConfig::tiny());
        return made;
    }();
    return folder->path();
}

// `folder` holding links to the tiny model's entries, except those named in `without`.
inline void linkTinyModel(const std::filesystem::path& folder, const std::set<std::string>& without = {})
{
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(tinyModelFolder())) {
        const std::string name = entry.path().filename().string();
        if (!without.contains(name)) std::filesystem::create_directory_symlink(entry.path(), folder / name);
    }
}

} // namespace vocalith::testing
