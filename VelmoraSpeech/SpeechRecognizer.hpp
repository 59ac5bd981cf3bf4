#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionTimings.hpp"
#include "Vocalith/VocalithConfig.hpp"

namespace velmora::speech {

// The part of the engine the adaptor uses, so that tests can prepare a fake.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    [[nodiscard]] virtual vocalith::TranscriptionTimings currentTimings() const = 0;
    // Blocking; throws what the engine throws, platform::CancellationError
    // once `stop` is requested.
    virtual std::vector<std::shared_ptr<vocalith::TranscriptionResult>>
    transcribe(const std::string& audioPath, const vocalith::DecodingOptions& options, std::stop_token stop) = 0;
};

// Creates a ready engine from a configuration, or throws (platform::CancellationError
// once `stop` is requested).
using SpeechRecognizerFactory = std::function<std::shared_ptr<SpeechRecognizer>(const vocalith::VocalithConfig&, std::stop_token stop)>;

} // namespace velmora::speech
