/*
 * Converts word timings to and from JSON and hashes them for unordered containers. Writing and
 * reading use the same five keys, and reading requires each of them. The hash takes in every field
 * that equality compares, with floats passing through hashFloat so that equal words hash alike.
 */
#include "Vocalith/WordTiming.hpp"
#include "Vocalith/TranscriptionResultCoding.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Hasher.hpp"
#include "Vocalith/Coding.hpp"

namespace vocalith {

namespace detail {

std::size_t hashFloat(float value) noexcept
{
    // The comparison is numeric, so -0 passes it and is replaced by +0; NaN fails it and is hashed
    // as it is.
    return std::hash<float>{}(value == 0.0f ? 0.0f : value);
}

} // namespace detail

void to_json(nlohmann::json& j, const WordTiming& word)
{
    // Built aside, so that a value without JSON form leaves j untouched.
    nlohmann::json out = nlohmann::json::object();
    out["word"] = word.word;
    out["tokens"] = word.tokens;
    out["start"] = coding::encodeFloat(word.start);
    out["end"] = coding::encodeFloat(word.end);
    out["probability"] = coding::encodeFloat(word.probability);
    j = std::move(out);
}

void from_json(const nlohmann::json& j, WordTiming& word)
{
    // Filled aside and moved out last, so an exception from any field leaves the caller's word
    // unchanged.
    WordTiming decoded;
    decoded.word = coding::decodeString(coding::required(j, "word"));
    const auto& tokens = coding::required(j, "tokens");
    // Iterating a JSON number visits the number itself, so without this test "tokens": 5 would be
    // read as the list [5].
    if (!tokens.is_array()) {
        coding::typeMismatch(tokens, std::string("Expected to decode an array but found ") + tokens.type_name());
    }
    for (const auto& token : tokens) {
        decoded.tokens.push_back(coding::decodeInt(token));
    }
    decoded.start = coding::decodeFloat(coding::required(j, "start"));
    decoded.end = coding::decodeFloat(coding::required(j, "end"));
    decoded.probability = coding::decodeFloat(coding::required(j, "probability"));
    word = std::move(decoded);
}

} // namespace vocalith

std::size_t std::hash<vocalith::WordTiming>::operator()(const vocalith::WordTiming& word) const noexcept
{
    platform::Hasher hasher;
    // The token count goes in ahead of the tokens, marking where the list ends and the floats
    // begin.
    hasher.combine(word.word).combine(word.tokens.size());
    for (auto token : word.tokens) {
        hasher.combine(token);
    }
    return hasher.combine(vocalith::detail::hashFloat(word.start))
        .combine(vocalith::detail::hashFloat(word.end))
        .combine(vocalith::detail::hashFloat(word.probability))
        .finalize();
}
