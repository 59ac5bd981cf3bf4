/*
 * Turns a build's name, version and variant into a search pattern, display texts and a folder
 * path, and finds the way back from such a path to its base folder. An absent version or variant
 * becomes a wildcard in the pattern but is dropped from the path.
 */
#include "KestrowCore/ModelInfo.hpp"

#include <iterator>

#include "KestrowCore/MLModelExtensions.hpp"

namespace kestrow {

std::string ModelInfo::downloadPattern() const { return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*"; }

std::string ModelInfo::description() const
{
    std::string text = name;
    for (const auto& part : {version, variant}) {
        if (part) text += "/" + *part;
    }
    return text;
}

std::string ModelInfo::debugDescription() const
{
    std::string text = "ModelInfo(name: ";
    text.append(name).append(", version: ").append(version.value_or("nil"));
    text.append(", variant: ").append(variant.value_or("nil"));
    text.append(", computeUnit: ").append(kestrow::description(computeUnits)).append(")");
    return text;
}

std::filesystem::path ModelInfo::modelURL(const std::filesystem::path& baseURL) const
{
    std::filesystem::path url = baseURL / name;
    if (version) url /= *version;
    if (variant) url /= *variant;
    return url;
}

std::optional<std::filesystem::path> ModelInfo::findBaseFolder(const std::filesystem::path& url) const
{
    // A trailing "/" names the same folder.
    std::filesystem::path current = url.has_filename() ? url : url.parent_path();
    // Stops at one component, as the parent of "/" is "/" again and the loop would not end. With
    // name "m", "/a/m/v1" steps up to "/a/m" and yields "/a".
    while (std::distance(current.begin(), current.end()) >= 2) {
        if (current.filename() == name) return current.parent_path();
        current = current.parent_path();
    }
    return std::nullopt;
}

} // namespace kestrow
