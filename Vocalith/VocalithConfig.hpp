#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestrowCore/Logging.hpp"
#include "Vocalith/AudioInputConfig.hpp"
#include "Vocalith/ModelComputeOptions.hpp"

namespace vocalith {

// Pipeline stages a configuration may replace; each is defined with its stage.
class AudioProcessing;
class FeatureExtracting;
class AudioEncoding;
class TextDecoding;
class LogitsFiltering;
class SegmentSeeking;
class VoiceActivityDetector;

// Everything needed to create one engine. The engine reads each field once
// while it is created and keeps its own references to the stages; later
// changes have no effect on it. Absent fields let the engine's defaults apply.
struct VocalithConfig {
    // Model variant to download when no model folder is given; absent: the
    // device's recommended model.
    std::optional<std::string> model{};
    // Where downloaded models are stored; also the tokenizer folder when
    // tokenizerFolder is absent.
    std::optional<std::filesystem::path> downloadBase{};
    // Repository id on the model service; absent: "duvirodeda/vocalith-coreml".
    std::optional<std::string> modelRepo{};
    // Access token for the model service, handed on unchanged.
    std::optional<std::string> modelToken{};
    // Base URL of the model service; absent: Constants::defaultRemoteEndpoint.
    std::optional<std::string> modelEndpoint{};
    // A local model folder; when present nothing is downloaded.
    std::optional<std::string> modelFolder{};
    std::optional<std::filesystem::path> tokenizerFolder{};
    // Absent: a default-made ModelComputeOptions.
    std::optional<ModelComputeOptions> computeOptions{};
    // Absent: all channels summed.
    std::optional<AudioInputConfig> audioInputConfig{};
    std::shared_ptr<AudioProcessing> audioProcessor{};
    std::shared_ptr<FeatureExtracting> featureExtractor{};
    std::shared_ptr<AudioEncoding> audioEncoder{};
    std::shared_ptr<TextDecoding> textDecoder{};
    // When present, run before the text decoder's own filters.
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters{};
    std::shared_ptr<SegmentSeeking> segmentSeeker{};
    // Absent: chunking by voice activity uses an energy detector
    // (16000 Hz, frames of 1600 samples, no overlap, threshold 0.02).
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector{};
    // The level a verbose engine would want (logLevel when true, none when
    // false). The engine never sets the process-wide level itself: the
    // application sets it once, at start, for every engine it makes.
    bool verbose = false;
    kestrow::Logging::LogLevel logLevel = kestrow::Logging::LogLevel::info;
    // True: prewarm after the model set-up. Absent or false: no prewarming.
    std::optional<bool> prewarm{};
    // True: load the models. Absent: load only when modelFolder is present.
    std::optional<bool> load{};
    // Without a model folder: download the model into downloadBase.
    bool download = true;
    bool useBackgroundDownloadSession = false;
};

} // namespace vocalith
