/*
 * Codes the timings record as a JSON object by walking one table that pairs each key with a
 * pointer to its member. Writing and reading share that table, so the two directions agree on
 * names and on the set of fields.
 */
#include "Vocalith/TranscriptionTimings.hpp"
#include "Vocalith/TranscriptionResultCoding.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "Vocalith/Coding.hpp"

namespace vocalith {

namespace {

using Field = double TranscriptionTimings::*;

// A new timing field needs a row here and a larger count. Without a row it is neither written nor
// read and keeps its default after decoding. Surplus rows fail to compile, but a count larger than
// the rows leaves null keys and null member pointers at the end, which both loops would use.
constexpr std::array<std::pair<const char*, Field>, 34> fields = {{
    {"pipelineStart", &TranscriptionTimings::pipelineStart},
    {"firstTokenTime", &TranscriptionTimings::firstTokenTime},
    {"inputAudioSeconds", &TranscriptionTimings::inputAudioSeconds},
    {"modelLoading", &TranscriptionTimings::modelLoading},
    {"prewarmLoadTime", &TranscriptionTimings::prewarmLoadTime},
    {"encoderLoadTime", &TranscriptionTimings::encoderLoadTime},
    {"decoderLoadTime", &TranscriptionTimings::decoderLoadTime},
    {"encoderSpecializationTime", &TranscriptionTimings::encoderSpecializationTime},
    {"decoderSpecializationTime", &TranscriptionTimings::decoderSpecializationTime},
    {"tokenizerLoadTime", &TranscriptionTimings::tokenizerLoadTime},
    {"audioLoading", &TranscriptionTimings::audioLoading},
    {"audioProcessing", &TranscriptionTimings::audioProcessing},
    {"logmels", &TranscriptionTimings::logmels},
    {"encoding", &TranscriptionTimings::encoding},
    {"prefill", &TranscriptionTimings::prefill},
    {"decodingInit", &TranscriptionTimings::decodingInit},
    {"decodingLoop", &TranscriptionTimings::decodingLoop},
    {"decodingPredictions", &TranscriptionTimings::decodingPredictions},
    {"decodingFiltering", &TranscriptionTimings::decodingFiltering},
    {"decodingSampling", &TranscriptionTimings::decodingSampling},
    {"decodingFallback", &TranscriptionTimings::decodingFallback},
    {"decodingWindowing", &TranscriptionTimings::decodingWindowing},
    {"decodingKvCaching", &TranscriptionTimings::decodingKvCaching},
    {"decodingWordTimestamps", &TranscriptionTimings::decodingWordTimestamps},
    {"decodingNonPrediction", &TranscriptionTimings::decodingNonPrediction},
    {"totalAudioProcessingRuns", &TranscriptionTimings::totalAudioProcessingRuns},
    {"totalLogmelRuns", &TranscriptionTimings::totalLogmelRuns},
    {"totalEncodingRuns", &TranscriptionTimings::totalEncodingRuns},
    {"totalDecodingLoops", &TranscriptionTimings::totalDecodingLoops},
    {"totalKVUpdateRuns", &TranscriptionTimings::totalKVUpdateRuns},
    {"totalTimestampAlignmentRuns", &TranscriptionTimings::totalTimestampAlignmentRuns},
    {"totalDecodingFallbacks", &TranscriptionTimings::totalDecodingFallbacks},
    {"totalDecodingWindows", &TranscriptionTimings::totalDecodingWindows},
    {"fullPipeline", &TranscriptionTimings::fullPipeline},
}};

} // namespace

void to_json(nlohmann::json& j, const TranscriptionTimings& timings)
{
    // Built aside, so that a value without JSON form leaves j untouched.
    nlohmann::json out = nlohmann::json::object();
    // Row order does not show in the output, because nlohmann::json keeps object keys sorted by
    // default.
    for (const auto& [key, field] : fields) {
        // The member pointer picks the value: with timings.encoding at 1.5, the "encoding" row
        // stores 1.5 under that key.
        out[key] = coding::encodeDouble(timings.*field);
    }
    j = std::move(out);
}

void from_json(const nlohmann::json& j, TranscriptionTimings& timings)
{
    // Filled completely before the caller's record is touched, so an exception at a late row
    // cannot leave a mix of old and new values.
    TranscriptionTimings decoded;
    for (const auto& [key, field] : fields) {
        decoded.*field = coding::decodeDouble(coding::required(j, key));
    }
    timings = decoded;
}

} // namespace vocalith
