#pragma once

#include <memory>
#include <stop_token>

#include "VelmoraSpeech/SpeechRecognizer.hpp"
#include "Vocalith/Vocalith.hpp"

namespace velmora::speech {

// The real engine behind the adaptor's seam.
class VocalithRecognizer : public SpeechRecognizer {
public:
    // Creates and loads the engine; throws what its creation throws
    // (platform::CancellationError once `stop` is requested).
    VocalithRecognizer(const vocalith::VocalithConfig& config, std::stop_token stop);

    [[nodiscard]] vocalith::TranscriptionTimings currentTimings() const override;
    std::vector<std::shared_ptr<vocalith::TranscriptionResult>>
    transcribe(const std::string& audioPath, const vocalith::DecodingOptions& options, std::stop_token stop) override;

    // The factory the application prepares with.
    [[nodiscard]] static std::shared_ptr<SpeechRecognizer> make(const vocalith::VocalithConfig& config, std::stop_token stop);

private:
    std::unique_ptr<vocalith::Vocalith> vocalith_;
};

} // namespace velmora::speech
