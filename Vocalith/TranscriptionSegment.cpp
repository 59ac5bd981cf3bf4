/*
 * Writes a segment to JSON, reads it back and hashes it. Both coding directions fill a local value
 * and move it into the caller's object as the last step, so an exception on the way leaves the
 * target as it was. Word timings go through WordTiming's own coding and hash.
 */
#include "Vocalith/TranscriptionSegment.hpp"
#include "Vocalith/TranscriptionResultCoding.hpp"

#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Hasher.hpp"
#include "Vocalith/Coding.hpp"

namespace vocalith {

using nlohmann::json;

namespace {

// Returns the reference it was given, so the check can sit directly in a range-for header.
const json& requireArray(const json& value)
{
    if (!value.is_array()) {
        coding::typeMismatch(value, std::string("Expected to decode an array but found ") + value.type_name());
    }
    return value;
}

std::int64_t parseTokenKey(const json& object, const std::string& key)
{
    std::int64_t id = 0;
    const auto* first = key.data();
    const auto* last = key.data() + key.size();
    auto [end, error] = std::from_chars(first, last, id);
    // The whole key has to be one number that fits 64 bits: "12" gives 12, while "12a" stops early
    // at the letter and an oversized number sets the error code. A leading plus sign or blank is
    // refused too.
    if (key.empty() || error != std::errc() || end != last) {
        coding::typeMismatch(object, "Expected Int key but found \"" + key + "\"");
    }
    return id;
}

} // namespace

void to_json(json& j, const TranscriptionSegment& s)
{
    // Built aside, so that a value without JSON form leaves j untouched.
    json out = json::object();
    out["id"] = s.id;
    out["seek"] = s.seek;
    out["start"] = coding::encodeFloat(s.start);
    out["end"] = coding::encodeFloat(s.end);
    out["text"] = s.text;
    out["tokens"] = s.tokens;
    json logProbs = json::array();
    for (const auto& map : s.tokenLogProbs) {
        json entry = json::object();
        for (const auto& [token, logProb] : map) {
            // JSON object keys are strings, so the id is written in decimal; parseTokenKey turns
            // it back.
            entry[std::to_string(token)] = coding::encodeFloat(logProb);
        }
        logProbs.push_back(std::move(entry));
    }
    out["tokenLogProbs"] = std::move(logProbs);
    out["temperature"] = coding::encodeFloat(s.temperature);
    out["avgLogprob"] = coding::encodeFloat(s.avgLogprob);
    out["compressionRatio"] = coding::encodeFloat(s.compressionRatio);
    out["noSpeechProb"] = coding::encodeFloat(s.noSpeechProb);
    // An empty list is still written, as an empty array, which keeps it distinct from absent
    // words.
    if (s.words) {
        out["words"] = *s.words;
    }
    j = std::move(out);
}

void from_json(const json& j, TranscriptionSegment& s)
{
    using coding::decodeFloat;
    using coding::required;

    TranscriptionSegment d;
    d.id = coding::decodeInt(required(j, "id"));
    d.seek = coding::decodeInt(required(j, "seek"));
    d.start = decodeFloat(required(j, "start"));
    d.end = decodeFloat(required(j, "end"));
    d.text = coding::decodeString(required(j, "text"));
    for (const auto& token : requireArray(required(j, "tokens"))) {
        d.tokens.push_back(coding::decodeInt(token));
    }
    for (const auto& entry : requireArray(required(j, "tokenLogProbs"))) {
        if (!entry.is_object()) {
            coding::typeMismatch(entry, std::string("Expected to decode an object but found ") + entry.type_name());
        }
        std::map<std::int64_t, float> map;
        for (const auto& [key, value] : entry.items()) {
            // Two spellings of one id, such as "7" and "07", share an entry, and the one visited
            // last stays.
            map[parseTokenKey(entry, key)] = decodeFloat(value);
        }
        d.tokenLogProbs.push_back(std::move(map));
    }
    d.temperature = decodeFloat(required(j, "temperature"));
    d.avgLogprob = decodeFloat(required(j, "avgLogprob"));
    d.compressionRatio = decodeFloat(required(j, "compressionRatio"));
    d.noSpeechProb = decodeFloat(required(j, "noSpeechProb"));
    if (const auto* words = coding::optional(j, "words")) {
        std::vector<WordTiming> decoded;
        for (const auto& word : requireArray(*words)) {
            decoded.push_back(word.get<WordTiming>());
        }
        // Assigned even when the array was empty, so the list is then present with no words;
        // without the key d.words stays absent.
        d.words = std::move(decoded);
    }
    s = std::move(d);
}

} // namespace vocalith

// The defaulted operator== takes in a new field by itself, but this list has to be extended by
// hand.
std::size_t std::hash<vocalith::TranscriptionSegment>::operator()(
    const vocalith::TranscriptionSegment& s) const noexcept
{
    using vocalith::detail::hashFloat;
    platform::Hasher hasher;
    hasher.combine(s.id).combine(s.seek).combine(hashFloat(s.start)).combine(hashFloat(s.end)).combine(s.text);
    // Each list's length goes in before its elements, so the same values divided differently
    // between neighbouring lists feed the hasher a different sequence.
    hasher.combine(s.tokens.size());
    for (auto token : s.tokens) {
        hasher.combine(token);
    }
    hasher.combine(s.tokenLogProbs.size());
    for (const auto& map : s.tokenLogProbs) {
        hasher.combine(map.size());
        for (const auto& [token, logProb] : map) {
            hasher.combine(token).combine(hashFloat(logProb));
        }
    }
    hasher.combine(hashFloat(s.temperature))
        .combine(hashFloat(s.avgLogprob))
        .combine(hashFloat(s.compressionRatio))
        .combine(hashFloat(s.noSpeechProb));
    // The presence flag separates absent words from an empty list.
    hasher.combine(s.words.has_value());
    if (s.words) {
        hasher.combine(s.words->size());
        for (const auto& word : *s.words) {
            hasher.combine(std::hash<vocalith::WordTiming>{}(word));
        }
    }
    return hasher.finalize();
}
