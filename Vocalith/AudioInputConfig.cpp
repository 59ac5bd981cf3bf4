/*
 * Converts the channel mode to and from JSON and hashes its two cases. The case name is the outer
 * key and its value sits in a nested object, which encoder and decoder address through the same
 * constants.
 */
#include "Vocalith/AudioInputConfig.hpp"
#include "Vocalith/AudioInputConfigCoding.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Hasher.hpp"
#include "Vocalith/Coding.hpp"

namespace vocalith {
namespace {

constexpr const char* kSpecificChannel = "specificChannel";
constexpr const char* kSumChannels = "sumChannels";
constexpr const char* kPayload = "_0";

// Hands its argument back once it is known to be an object, so the check can be nested inside a
// key lookup.
const nlohmann::json& payloadObject(const nlohmann::json& nested)
{
    if (!nested.is_object()) {
        coding::typeMismatch(nested, std::string("Expected to decode an object but found ") + nested.type_name());
    }
    return nested;
}

} // namespace

nlohmann::json encodeChannelMode(const AudioInputConfig::ChannelMode& mode)
{
    nlohmann::json payload = nlohmann::json::object();
    if (const auto* specific = std::get_if<AudioInputConfig::SpecificChannel>(&mode)) {
        payload[kPayload] = specific->channel;
        return nlohmann::json{{kSpecificChannel, payload}};
    }
    // Without a list the payload stays an empty object, while an empty list is written as an empty
    // array, so the two read back as different values.
    if (const auto& channels = std::get<AudioInputConfig::SumChannels>(mode).channels) {
        payload[kPayload] = *channels;
    }
    return nlohmann::json{{kSumChannels, payload}};
}

AudioInputConfig::ChannelMode decodeChannelMode(const nlohmann::json& j)
{
    payloadObject(j);
    const auto specific = j.find(kSpecificChannel);
    const auto sum = j.find(kSumChannels);
    // The two tests are equal when both keys are present or both are missing, and either is an
    // error. Other keys beside a known one are not looked at.
    if ((specific != j.end()) == (sum != j.end())) {
        coding::typeMismatch(j, "Invalid number of keys found, expected one.");
    }
    if (specific != j.end()) {
        return AudioInputConfig::SpecificChannel{coding::decodeInt(coding::required(payloadObject(*specific), kPayload))};
    }
    AudioInputConfig::SumChannels mode;
    if (const nlohmann::json* list = coding::optional(payloadObject(*sum), kPayload)) {
        if (!list->is_array()) {
            coding::typeMismatch(*list, std::string("Expected to decode an array but found ") + list->type_name());
        }
        std::vector<std::int64_t> channels;
        channels.reserve(list->size());
        for (const auto& index : *list) {
            channels.push_back(coding::decodeInt(index));
        }
        mode.channels = std::move(channels);
    }
    return mode;
}

} // namespace vocalith

std::size_t
std::hash<vocalith::AudioInputConfig::SpecificChannel>::operator()(const vocalith::AudioInputConfig::SpecificChannel& mode) const noexcept
{
    return platform::Hasher().combine(mode.channel).finalize();
}

std::size_t
std::hash<vocalith::AudioInputConfig::SumChannels>::operator()(const vocalith::AudioInputConfig::SumChannels& mode) const noexcept
{
    platform::Hasher hasher;
    // Hashing the presence flag first gives a missing list and an empty one different input, as
    // equality also tells them apart.
    hasher.combine(mode.channels.has_value());
    if (mode.channels) {
        for (const auto index : *mode.channels) {
            hasher.combine(index);
        }
    }
    return hasher.finalize();
}
