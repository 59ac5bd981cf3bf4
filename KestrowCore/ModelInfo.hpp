#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/CoreML/MLComputeUnits.hpp"

namespace kestrow {

// One model build of a repository: <name>[/<version>][/<variant>].
struct ModelInfo {
    // Absent: any.
    std::optional<std::string> version;
    // Absent: any.
    std::optional<std::string> variant;
    std::string name;
    // Shown by debugDescription only.
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly;

    // "<name>/<version or *>/<variant or *>/*".
    [[nodiscard]] std::string downloadPattern() const;
    // name, version and variant joined by "/", absent ones left out.
    [[nodiscard]] std::string description() const;
    // "ModelInfo(name: ..., version: ..., variant: ..., computeUnit: ...)", "nil" for absent fields.
    [[nodiscard]] std::string debugDescription() const;
    // The build's folder under baseURL.
    [[nodiscard]] std::filesystem::path modelURL(const std::filesystem::path& baseURL) const;
    // The folder above the innermost component of url that equals name exactly.
    [[nodiscard]] std::optional<std::filesystem::path> findBaseFolder(const std::filesystem::path& url) const;

    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

} // namespace kestrow
