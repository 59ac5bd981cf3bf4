/*
 * Builds, merges, queries and codes model-support tables. Decoded JSON ends in the constructor,
 * which first merges in the built-in rows where they apply and then derives the known models, the
 * disabled lists and the default row from the result. Lookups read those finished rows and the
 * default row. The derivation runs only in the constructor, so a later change to the public
 * deviceSupports leaves the derived data as it was.
 */
#include "Vocalith/ModelSupportConfig.hpp"
#include "Vocalith/ModelSupportConfigCoding.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "KestrowCore/CollectionExtensions.hpp"
#include "KestrowCore/Logging.hpp"
#include "Vocalith/Coding.hpp"
#include "Vocalith/Extensions.hpp"

namespace vocalith {

using nlohmann::json;

namespace {

// Used to compare identifier lengths in characters rather than bytes: a two-byte UTF-8 letter has
// one lead byte and one continuation byte, and counts as 1.
std::size_t characterCount(std::string_view text)
{
    // Code points: every byte that is not a UTF-8 continuation byte.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> decodeStrings(const json& value)
{
    // Checked first because nlohmann also iterates over objects and single values, so a lone
    // string would otherwise pass as a list of one.
    if (!value.is_array()) {
        coding::typeMismatch(value, std::string("Expected to decode an array but found ") + value.type_name());
    }
    std::vector<std::string> result;
    result.reserve(value.size());
    for (const auto& element : value) {
        result.push_back(coding::decodeString(element));
    }
    return result;
}

} // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                                       bool includeFallback)
    : repoName(std::move(repoName)),
      repoVersion(std::move(repoVersion))
{
    if (includeFallback) {
        const auto& fallback = Constants::fallbackModelSupportConfig();
        // The member is read through this-> because the parameter of the same name has already
        // been moved from. The built-in name must contain the given one, not the reverse; an empty
        // name is contained in any name and so merges too.
        if (fallback.repoName.find(this->repoName) != std::string::npos) {
            deviceSupports = mergeDeviceSupport(deviceSupports, fallback.deviceSupports);
        }
    }
    this->deviceSupports = std::move(deviceSupports);

    std::vector<std::string> allSupported;
    for (const auto& row : this->deviceSupports) {
        allSupported.insert(allSupported.end(), row.models.supported.begin(), row.models.supported.end());
    }
    // Has to follow the merge, so that models found only in built-in rows count as known, and
    // precede the loop below, which subtracts from this list.
    knownModels_ = kestrow::orderedSet(allSupported);

    // Each row's disabled list is the known models minus its own supported ones, in known order.
    // With rows supporting {a, b} and {b, c}, the known models are a, b, c; the first row disables
    // c and the second a. Disabled lists passed in by the caller are discarded.
    for (auto& row : this->deviceSupports) {
        const std::unordered_set<std::string> supported(row.models.supported.begin(), row.models.supported.end());
        row.models.disabled.clear();
        for (const auto& model : knownModels_) {
            if (!supported.contains(model)) {
                row.models.disabled.push_back(model);
            }
        }
    }

    // An unmatched device is offered every known model with none disabled. The default name is
    // fixed and is not checked against the known models.
    defaultSupport_ = DeviceSupport{std::nullopt, {}, ModelSupport{"openai_whisper-base", knownModels_, {}}};
}

// Gives the remote rows first, in their order, then the fallback rows that share no identifier
// with any remote row. Where rows overlap, the remote chips, identifiers and default model win and
// only the supported lists are joined.
std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback)
{
    std::unordered_set<std::string> remoteIdentifiers;
    for (const auto& row : remote) {
        remoteIdentifiers.insert(row.identifiers.begin(), row.identifiers.end());
    }

    std::vector<DeviceSupport> merged;
    merged.reserve(remote.size() + fallback.size());
    for (const auto& remoteRow : remote) {
        const std::unordered_set<std::string> rowIdentifiers(remoteRow.identifiers.begin(), remoteRow.identifiers.end());
        // Identifiers are compared whole here, not as prefixes as in modelSupport: "Mac14" does
        // not match "Mac14,2". The first fallback row sharing an identifier is the one joined.
        const auto match = std::find_if(fallback.begin(), fallback.end(), [&](const DeviceSupport& fallbackRow) {
            return std::any_of(fallbackRow.identifiers.begin(), fallbackRow.identifiers.end(),
                               [&](const std::string& identifier) { return rowIdentifiers.contains(identifier); });
        });
        if (match == fallback.end()) {
            merged.push_back(remoteRow);
            continue;
        }
        std::vector<std::string> supported = remoteRow.models.supported;
        supported.insert(supported.end(), match->models.supported.begin(), match->models.supported.end());
        // Remote models come first and repeats are dropped. The disabled list stays empty because
        // the constructor fills it once all rows are known.
        merged.push_back(DeviceSupport{remoteRow.chips, remoteRow.identifiers,
                                       ModelSupport{remoteRow.models.defaultModel, kestrow::orderedSet(supported), {}}});
    }
    for (const auto& fallbackRow : fallback) {
        const bool shared = std::any_of(fallbackRow.identifiers.begin(), fallbackRow.identifiers.end(),
                                        [&](const std::string& identifier) { return remoteIdentifiers.contains(identifier); });
        if (!shared) {
            merged.push_back(fallbackRow);
        }
    }
    return merged;
}

ModelSupport ModelSupportConfig::modelSupport(std::string_view deviceIdentifier) const
{
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& row : deviceSupports) {
        for (const auto& identifier : row.identifiers) {
            if (!deviceIdentifier.starts_with(identifier)) {
                continue;
            }
            const std::size_t length = characterCount(identifier);
            // The strict comparison keeps the earlier row on a tie, and the null test lets even an
            // empty identifier match. For the device "iPad13,16", both "iPad13,1" (8 characters)
            // and "iPad13,16" (9) are prefixes, and the longer one wins whatever the row order.
            if (best == nullptr || length > bestLength) {
                best = &row;
                bestLength = length;
            }
        }
    }
    if (best != nullptr) {
        kestrow::Logging::debug("Matched " + std::string(deviceIdentifier) + " to devices: " + description(best->identifiers));
        return best->models;
    }
    kestrow::Logging::info("No device support found for " + std::string(deviceIdentifier) + ", using default");
    return defaultSupport_.models;
}

void to_json(json& j, const ModelSupport& support) { j = json{{"default", support.defaultModel}, {"supported", support.supported}}; }

void from_json(const json& j, ModelSupport& support)
{
    support.defaultModel = coding::decodeString(coding::required(j, "default"));
    support.supported = decodeStrings(coding::required(j, "supported"));
    // The target may hold old values, and the disabled list is not in the JSON, so it is emptied
    // rather than left stale.
    support.disabled.clear();
}

void to_json(json& j, const DeviceSupport& support)
{
    j = json::object();
    // The key is left out when there is no text, rather than written as null.
    if (support.chips) {
        j["chips"] = *support.chips;
    }
    j["identifiers"] = support.identifiers;
    j["models"] = support.models;
}

void from_json(const json& j, DeviceSupport& support)
{
    support.chips.reset();
    if (const auto* chips = coding::optional(j, "chips")) {
        support.chips = coding::decodeString(*chips);
    }
    support.identifiers = decodeStrings(coding::required(j, "identifiers"));
    support.models = coding::required(j, "models").get<ModelSupport>();
}

void to_json(json& j, const ModelSupportConfig& config)
{
    j = json{{"name", config.repoName}, {"version", config.repoVersion}, {"device_support", config.deviceSupports}};
}

} // namespace vocalith

// Returns the table by value because the class has no default constructor, so there is no empty
// object for nlohmann to fill in place.
vocalith::ModelSupportConfig nlohmann::adl_serializer<vocalith::ModelSupportConfig>::from_json(const json& j)
{
    using namespace vocalith;
    auto name = coding::decodeString(coding::required(j, "name"));
    auto version = coding::decodeString(coding::required(j, "version"));
    const auto& rows = coding::required(j, "device_support");
    if (!rows.is_array()) {
        coding::typeMismatch(rows, std::string("Expected to decode an array but found ") + rows.type_name());
    }
    std::vector<DeviceSupport> deviceSupports;
    deviceSupports.reserve(rows.size());
    for (const auto& row : rows) {
        deviceSupports.push_back(row.get<DeviceSupport>());
    }
    return ModelSupportConfig(std::move(name), std::move(version), std::move(deviceSupports), true);
}
