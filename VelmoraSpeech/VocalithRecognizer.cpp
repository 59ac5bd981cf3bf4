/*
 * Forwards calls to one engine instance, which the constructor creates and this object alone owns,
 * so the engine lives as long as its recognizer.
 */
#include "VelmoraSpeech/VocalithRecognizer.hpp"

namespace velmora::speech {

VocalithRecognizer::VocalithRecognizer(const vocalith::VocalithConfig& config, std::stop_token stop)
    : vocalith_(std::make_unique<vocalith::Vocalith>(config, std::move(stop)))
{
}

vocalith::TranscriptionTimings VocalithRecognizer::currentTimings() const { return vocalith_->currentTimings(); }

std::vector<std::shared_ptr<vocalith::TranscriptionResult>>
VocalithRecognizer::transcribe(const std::string& audioPath, const vocalith::DecodingOptions& options, std::stop_token stop)
{
    // This token belongs to the one call; the token given to the constructor went to the engine's
    // creation.
    return vocalith_->transcribe(audioPath, options, {}, std::move(stop));
}

std::shared_ptr<SpeechRecognizer> VocalithRecognizer::make(const vocalith::VocalithConfig& config, std::stop_token stop)
{
    return std::make_shared<VocalithRecognizer>(config, std::move(stop));
}

} // namespace velmora::speech
