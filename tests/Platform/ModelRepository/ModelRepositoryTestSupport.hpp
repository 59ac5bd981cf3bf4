#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "Platform/ModelRepository/ModelRepositoryClient.hpp"
#include "tests/Support/FakeModelRepository.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace platform::testing {

using testsupport::readFile;

// Every file below the folder, as relative paths (hidden temporary files included).
inline std::set<std::string> filesBelow(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(folder).generic_string());
    }
    return names;
}

// A fake repository "owner/name" and a client of it caching in a scratch folder.
class RepositoryFixture {
protected:
    // The default timeouts unless a test is about them: shorter ones fail on a loaded machine.
    [[nodiscard]] ModelRepositoryClient client(std::optional<std::string> token = std::nullopt, std::optional<bool> offline = std::nullopt,
                                               HttpTimeouts timeouts = {}) const
    {
        ModelRepositoryClient made(cache.path(), std::move(token), repository.endpoint(), false, offline);
        made.setTimeouts(timeouts);
        return made;
    }
    [[nodiscard]] std::filesystem::path repoFolder() const { return cache.path() / "models" / "owner" / "name"; }

    testsupport::TemporaryFolder cache;
    testsupport::FakeModelRepository repository;
};

} // namespace platform::testing
