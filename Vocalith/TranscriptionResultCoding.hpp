#pragma once

// JSON coding of transcription results with their segments, words and timings.
// Only translation units that serialise include this header, and they link
// nlohmann themselves: the types' own headers stay free of it.

#include <nlohmann/json.hpp>

#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionSegment.hpp"
#include "Vocalith/TranscriptionTimings.hpp"
#include "Vocalith/WordTiming.hpp"

namespace vocalith {

// Keys "word", "tokens", "start", "end", "probability", all required.
void to_json(nlohmann::json& j, const WordTiming& word);
void from_json(const nlohmann::json& j, WordTiming& word);

// Keyed by the field names; "words" left out when absent and optional when
// read, everything else required. A token-log-probability map is an object
// keyed by the token id in decimal.
void to_json(nlohmann::json& j, const TranscriptionSegment& segment);
void from_json(const nlohmann::json& j, TranscriptionSegment& segment);

// The 34 fields under their names, all written and all required; a
// non-finite value cannot be encoded.
void to_json(nlohmann::json& j, const TranscriptionTimings& timings);
void from_json(const nlohmann::json& j, TranscriptionTimings& timings);

// "text", "segments", "language", "timings", "seekTime"; an absent seek time
// is written as null, and all five keys are required when read (null allowed).
void to_json(nlohmann::json& j, const TranscriptionResult& result);
// The same keys, but an absent seek time is left out and may be missing.
void to_json(nlohmann::json& j, const TranscriptionResultStruct& result);
void from_json(const nlohmann::json& j, TranscriptionResultStruct& result);

} // namespace vocalith

template <>
struct nlohmann::adl_serializer<vocalith::TranscriptionResult> {
    static vocalith::TranscriptionResult from_json(const json& j);
    static void to_json(json& j, const vocalith::TranscriptionResult& result) { vocalith::to_json(j, result); }
};
