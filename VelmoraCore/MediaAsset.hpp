/*
 * Defines a plain value type for a media resource, compared field by field, and declares the hash
 * that lets it be a key in unordered containers.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

// One media resource of a project document.
struct MediaAsset {
    std::string id;
    std::string name;
    std::filesystem::path url;
    RationalTime start;
    std::optional<RationalTime> duration;
    bool hasAudio = true;
    std::optional<std::int64_t> audioChannels;
    std::optional<std::int64_t> audioRate;

    friend bool operator==(const MediaAsset&, const MediaAsset&) = default;
};

} // namespace velmora

// Must be declared before anything instantiates the hash for this type.
template <>
struct std::hash<velmora::MediaAsset> {
    std::size_t operator()(const velmora::MediaAsset& asset) const noexcept;
};
