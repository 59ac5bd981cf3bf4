/*
 * Maps model dimensions to variants, and turns repository paths and device names into model names
 * and support rows. Folder filtering and sorting both rest on one list of size names in enum
 * order, so adding or reordering variants changes both. The support lookups all go through one
 * function that chooses between the given table and the built-in one.
 */
#include "Vocalith/ModelUtilities.hpp"

#include "KestrowCore/Logging.hpp"
#include "Vocalith/Constants.hpp"

#include <algorithm>
#include <set>

namespace vocalith::ModelUtilities {
namespace {

// Any width not listed, such as 512 or 1280, gives baseEn without a log entry.
ModelVariant englishOnlyVariant(std::int64_t encoderDim)
{
    switch (encoderDim) {
    case 384: return ModelVariant::tinyEn;
    case 768: return ModelVariant::smallEn;
    case 1024: return ModelVariant::mediumEn;
    default: return ModelVariant::baseEn;
    }
}

ModelVariant multilingualVariant(std::int64_t encoderDim)
{
    switch (encoderDim) {
    case 384: return ModelVariant::tiny;
    case 768: return ModelVariant::small;
    case 1024: return ModelVariant::medium;
    // This width gives largev2; largev3 is chosen by vocabulary size alone, and detectVariant
    // never returns plain large.
    case 1280: return ModelVariant::largev2;
    default: return ModelVariant::base;
    }
}

// The size descriptions in size order: "tiny", "tiny.en", ..., "large-v3".
std::vector<std::string> sizeOrder()
{
    std::vector<std::string> sizes;
    for (const ModelVariant variant : modelVariantAllCases) sizes.push_back(description(variant));
    return sizes;
}

// Index in the size order of the first size the name contains; past the end
// when it contains none.
std::size_t sizeRank(const std::string& name, const std::vector<std::string>& sizes)
{
    // The first match wins, not the longest: "openai_whisper-tiny.en" already contains "tiny" and
    // gets rank 0, the same as "openai_whisper-tiny". Sorting then relies on the name to separate
    // them.
    const auto found =
        std::find_if(sizes.begin(), sizes.end(), [&](const std::string& size) { return name.find(size) != std::string::npos; });
    return static_cast<std::size_t>(found - sizes.begin());
}

} // namespace

ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim)
{
    switch (logitsDim) {
    case 51864: return englishOnlyVariant(encoderDim);
    case 51865: return multilingualVariant(encoderDim);
    // The encoder width is ignored for this vocabulary size.
    case 51866: return ModelVariant::largev3;
    default:
        kestrow::Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) + ", defaulting to base variant");
        return ModelVariant::base;
    }
}

std::string tokenizerNameForVariant(ModelVariant variant) { return "openai/whisper-" + description(variant); }

std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles)
{
    const std::vector<std::string> sizes = sizeOrder();
    // Sizes end the folder name, except the large ones, which may carry suffixes.
    std::vector<std::string> filters;
    // The added slash ties a size to the end of the folder name: "tiny/" is found in
    // "openai_whisper-tiny/" but not in "openai_whisper-tiny_x/".
    for (const std::string& size : sizes) filters.push_back(size.find("large") != std::string::npos ? size : size + "/");
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& file : modelFiles) {
        // A path without a slash is taken whole, so "config.json" becomes "config.json/" and is
        // dropped for naming no size.
        const std::string folder = file.substr(0, file.find('/')) + "/";
        const bool matches = std::any_of(filters.begin(), filters.end(),
                                         [&](const std::string& filter) { return folder.find(filter) != std::string::npos; });
        // A folder appears once per file in the listing, so the set lets only its first appearance
        // through. The slash added for matching is cut off again.
        if (matches && seen.insert(folder).second) names.push_back(folder.substr(0, folder.size() - 1));
    }
    return sortedByModelSize(std::move(names));
}

std::vector<std::string> sortedByModelSize(std::vector<std::string> names)
{
    const std::vector<std::string> sizes = sizeOrder();
    // Equal ranks fall back to the name, which makes the result independent of the input order. A
    // name with no size gets rank 11, the length of the list, and so sorts last.
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const std::size_t rankA = sizeRank(a, sizes);
        const std::size_t rankB = sizeRank(b, sizes);
        return rankA != rankB ? rankA < rankB : a < b;
    });
    return names;
}

ModelSupport modelSupport(std::string_view deviceName, const std::optional<ModelSupportConfig>& config)
{
    // Both branches are const references to a table, so choosing one copies no table.
    return (config ? *config : Constants::fallbackModelSupportConfig()).modelSupport(deviceName);
}

} // namespace vocalith::ModelUtilities

namespace vocalith {

ModelSupport modelSupport(std::string_view deviceName, const std::optional<ModelSupportConfig>& config)
{
    return ModelUtilities::modelSupport(deviceName, config);
}

DefaultAndDisabledModels modelSupportDefaultAndDisabled(std::string_view deviceName, const std::optional<ModelSupportConfig>& config)
{
    ModelSupport support = ModelUtilities::modelSupport(deviceName, config);
    return {std::move(support.defaultModel), std::move(support.disabled)};
}

} // namespace vocalith
