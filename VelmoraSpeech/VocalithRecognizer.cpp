#include "VelmoraSpeech/VocalithRecognizer.hpp"

namespace velmora::speech {

VocalithRecognizer::VocalithRecognizer(const vocalith::VocalithConfig& config) : vocalith_(std::make_unique<vocalith::Vocalith>(config)) {}

vocalith::TranscriptionTimings VocalithRecognizer::currentTimings() const { return vocalith_->currentTimings(); }

std::vector<std::shared_ptr<vocalith::TranscriptionResult>> VocalithRecognizer::transcribe(const std::string& audioPath,
                                                                                           const vocalith::DecodingOptions& options)
{
    return vocalith_->transcribe(audioPath, options);
}

std::shared_ptr<SpeechRecognizer> VocalithRecognizer::make(const vocalith::VocalithConfig& config)
{
    return std::make_shared<VocalithRecognizer>(config);
}

} // namespace velmora::speech
