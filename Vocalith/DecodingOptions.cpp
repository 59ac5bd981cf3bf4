/*
 * Resolves the decoding options when they are made, converts them to and from JSON, and turns
 * their clip times into sample ranges. Both constructors end in the one that takes Arguments, so
 * defaults live in that struct and the three dependent ones are settled in one place. Writing and
 * reading mirror each other field by field: a field added to one has to be added to the other
 * under the same key. Both build their result aside and move it out as the last step, so a failure
 * halfway leaves the target as it was.
 */
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/DecodingOptionsCoding.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "Vocalith/Coding.hpp"

namespace vocalith {

using nlohmann::json;

// With untouched arguments the three open ones resolve to detectLanguage false (usePrefillPrompt
// is true), an empty supressTokens and 16 workers.
DecodingOptions::DecodingOptions() : DecodingOptions(Arguments{}) {}

// Takes the arguments by value so that strings and lists can be moved on. An explicit choice wins
// over the derived one: usePrefillPrompt false alone gives detectLanguage true, but together with
// detectLanguage false it stays false.
DecodingOptions::DecodingOptions(Arguments a)
    : verbose(a.verbose),
      task(a.task),
      language(std::move(a.language)),
      temperature(a.temperature),
      temperatureIncrementOnFallback(a.temperatureIncrementOnFallback),
      temperatureFallbackCount(a.temperatureFallbackCount),
      sampleLength(a.sampleLength),
      topK(a.topK),
      usePrefillPrompt(a.usePrefillPrompt),
      usePrefillCache(a.usePrefillCache),
      detectLanguage(a.detectLanguage.value_or(!a.usePrefillPrompt)),
      skipSpecialTokens(a.skipSpecialTokens),
      withoutTimestamps(a.withoutTimestamps),
      wordTimestamps(a.wordTimestamps),
      maxInitialTimestamp(a.maxInitialTimestamp),
      maxWindowSeek(a.maxWindowSeek),
      clipTimestamps(std::move(a.clipTimestamps)),
      windowClipTime(a.windowClipTime),
      promptTokens(std::move(a.promptTokens)),
      prefixTokens(std::move(a.prefixTokens)),
      suppressBlank(a.suppressBlank),
      supressTokens(a.supressTokens ? std::move(*a.supressTokens) : std::vector<std::int64_t>{}),
      compressionRatioThreshold(a.compressionRatioThreshold),
      logProbThreshold(a.logProbThreshold),
      firstTokenLogProbThreshold(a.firstTokenLogProbThreshold),
      noSpeechThreshold(a.noSpeechThreshold),
      concurrentWorkerCount(a.concurrentWorkerCount.value_or(16)),
      chunkingStrategy(a.chunkingStrategy)
{
}

namespace {

// Starts from json::array() because a default json is null: an empty list must come out as [],
// which requireArray accepts when it is read back.
json encodeFloats(const std::vector<float>& values)
{
    json array = json::array();
    for (float value : values) {
        array.push_back(coding::encodeFloat(value));
    }
    return array;
}

json encodeInts(const std::vector<std::int64_t>& values)
{
    json array = json::array();
    for (auto value : values) {
        array.push_back(value);
    }
    return array;
}

// Guards the list readers below. nlohmann lets a loop run over an object's values or over a single
// scalar, and over null as if empty, so without this check such input would pass for a list.
void requireArray(const json& value)
{
    if (!value.is_array()) {
        coding::typeMismatch(value, std::string("Expected to decode an array but found ") + value.type_name());
    }
}

std::vector<float> decodeFloats(const json& value)
{
    requireArray(value);
    std::vector<float> result;
    result.reserve(value.size());
    for (const auto& element : value) {
        result.push_back(coding::decodeFloat(element));
    }
    return result;
}

// One element that is not an integer by coding::decodeInt's rules fails the whole list; nothing is
// skipped.
std::vector<std::int64_t> decodeInts(const json& value)
{
    requireArray(value);
    std::vector<std::int64_t> result;
    result.reserve(value.size());
    for (const auto& element : value) {
        result.push_back(coding::decodeInt(element));
    }
    return result;
}

// Leaves the key out altogether for an absent value instead of writing null.
void putOptionalFloat(json& j, const char* key, const std::optional<float>& value)
{
    if (value) {
        j[key] = coding::encodeFloat(*value);
    }
}

// Gives nullopt when coding::optional finds no value. The caller assigns that result, so it also
// replaces a default the field already had.
std::optional<float> optionalFloat(const json& j, const char* key)
{
    if (const auto* value = coding::optional(j, key)) {
        return coding::decodeFloat(*value);
    }
    return std::nullopt;
}

} // namespace

void to_json(json& j, const DecodingOptions& o)
{
    // Built aside, so that a value without JSON form leaves j untouched.
    json out = json::object();
    out["verbose"] = o.verbose;
    out["task"] = o.task;
    if (o.language) {
        out["language"] = *o.language;
    }
    out["temperature"] = coding::encodeFloat(o.temperature);
    out["temperatureIncrementOnFallback"] = coding::encodeFloat(o.temperatureIncrementOnFallback);
    out["temperatureFallbackCount"] = o.temperatureFallbackCount;
    out["sampleLength"] = o.sampleLength;
    out["topK"] = o.topK;
    out["usePrefillPrompt"] = o.usePrefillPrompt;
    out["usePrefillCache"] = o.usePrefillCache;
    out["detectLanguage"] = o.detectLanguage;
    out["skipSpecialTokens"] = o.skipSpecialTokens;
    out["withoutTimestamps"] = o.withoutTimestamps;
    out["wordTimestamps"] = o.wordTimestamps;
    putOptionalFloat(out, "maxInitialTimestamp", o.maxInitialTimestamp);
    if (o.maxWindowSeek) {
        out["maxWindowSeek"] = *o.maxWindowSeek;
    }
    out["clipTimestamps"] = encodeFloats(o.clipTimestamps);
    out["windowClipTime"] = coding::encodeFloat(o.windowClipTime);
    // Absent and empty differ here: no list leaves the key out, an empty one is written as [].
    // supressTokens below has no absent state and is written even when empty.
    if (o.promptTokens) {
        out["promptTokens"] = encodeInts(*o.promptTokens);
    }
    if (o.prefixTokens) {
        out["prefixTokens"] = encodeInts(*o.prefixTokens);
    }
    out["suppressBlank"] = o.suppressBlank;
    out["supressTokens"] = encodeInts(o.supressTokens);
    putOptionalFloat(out, "compressionRatioThreshold", o.compressionRatioThreshold);
    putOptionalFloat(out, "logProbThreshold", o.logProbThreshold);
    putOptionalFloat(out, "firstTokenLogProbThreshold", o.firstTokenLogProbThreshold);
    putOptionalFloat(out, "noSpeechThreshold", o.noSpeechThreshold);
    out["concurrentWorkerCount"] = o.concurrentWorkerCount;
    if (o.chunkingStrategy) {
        out["chunkingStrategy"] = *o.chunkingStrategy;
    }
    j = std::move(out);
}

void from_json(const json& j, DecodingOptions& o)
{
    using coding::decodeBool;
    using coding::decodeFloat;
    using coding::decodeInt;
    using coding::required;

    // Starts from the default set, but no default survives for a missing key: required fields must
    // be present, and the thresholds are overwritten by optionalFloat. A record without
    // "compressionRatioThreshold" therefore reads as nullopt, not 2.4, which keeps a check that
    // was switched off before writing switched off after reading.
    DecodingOptions r;
    r.verbose = decodeBool(required(j, "verbose"));
    r.task = required(j, "task").get<DecodingTask>();
    // Needs no else branch, since language is already absent in the default set. The same holds
    // for maxWindowSeek, the two token lists and chunkingStrategy; a default given to one of them
    // later would leak into records that lack the key.
    if (const auto* value = coding::optional(j, "language")) {
        r.language = coding::decodeString(*value);
    }
    r.temperature = decodeFloat(required(j, "temperature"));
    r.temperatureIncrementOnFallback = decodeFloat(required(j, "temperatureIncrementOnFallback"));
    r.temperatureFallbackCount = decodeInt(required(j, "temperatureFallbackCount"));
    r.sampleLength = decodeInt(required(j, "sampleLength"));
    r.topK = decodeInt(required(j, "topK"));
    r.usePrefillPrompt = decodeBool(required(j, "usePrefillPrompt"));
    r.usePrefillCache = decodeBool(required(j, "usePrefillCache"));
    r.detectLanguage = decodeBool(required(j, "detectLanguage"));
    r.skipSpecialTokens = decodeBool(required(j, "skipSpecialTokens"));
    r.withoutTimestamps = decodeBool(required(j, "withoutTimestamps"));
    r.wordTimestamps = decodeBool(required(j, "wordTimestamps"));
    r.maxInitialTimestamp = optionalFloat(j, "maxInitialTimestamp");
    if (const auto* value = coding::optional(j, "maxWindowSeek")) {
        r.maxWindowSeek = decodeInt(*value);
    }
    r.clipTimestamps = decodeFloats(required(j, "clipTimestamps"));
    r.windowClipTime = decodeFloat(required(j, "windowClipTime"));
    if (const auto* value = coding::optional(j, "promptTokens")) {
        r.promptTokens = decodeInts(*value);
    }
    if (const auto* value = coding::optional(j, "prefixTokens")) {
        r.prefixTokens = decodeInts(*value);
    }
    r.suppressBlank = decodeBool(required(j, "suppressBlank"));
    r.supressTokens = decodeInts(required(j, "supressTokens"));
    r.compressionRatioThreshold = optionalFloat(j, "compressionRatioThreshold");
    r.logProbThreshold = optionalFloat(j, "logProbThreshold");
    r.firstTokenLogProbThreshold = optionalFloat(j, "firstTokenLogProbThreshold");
    r.noSpeechThreshold = optionalFloat(j, "noSpeechThreshold");
    r.concurrentWorkerCount = decodeInt(required(j, "concurrentWorkerCount"));
    if (const auto* value = coding::optional(j, "chunkingStrategy")) {
        r.chunkingStrategy = value->get<ChunkingStrategy>();
    }
    o = std::move(r);
}

// Collects a flat list of sample positions, evens out its length, then reads it in pairs. Times
// 1.5, 3 and 10 with contentFrames 480000 give 24000, 48000, 160000 and the added 480000, so the
// clips are (24000, 48000) and (160000, 480000).
std::vector<std::pair<std::int64_t, std::int64_t>> DecodingOptions::prepareSeekClips(std::int64_t contentFrames) const
{
    std::vector<std::int64_t> points;
    for (const float seconds : clipTimestamps) {
        // A time whose sample does not fit 64 bits is held at the nearest end.
        const float samples = std::round(seconds * 16000.0f);
        // NaN needs its own case because clamp would hand it through and converting it to an
        // integer is undefined. The bounds of 9.2e18 lie just inside the 64-bit range, whose end
        // is about 9.223e18, so the conversion fits for infinities too.
        points.push_back(std::isnan(samples) ? 0 : static_cast<std::int64_t>(std::clamp(samples, -9.2e18f, 9.2e18f)));
    }
    // Must come before the odd-count step: the lone 0 makes the count odd, and that step then adds
    // contentFrames, giving the full range.
    if (points.empty()) {
        points.push_back(0);
    }
    if (points.size() % 2 == 1) {
        points.push_back(contentFrames);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    // The count is even by now, so each start has its end. Pairs are taken as given, so an end may
    // lie before its start or past contentFrames.
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        clips.emplace_back(points[i], points[i + 1]);
    }
    return clips;
}

} // namespace vocalith
