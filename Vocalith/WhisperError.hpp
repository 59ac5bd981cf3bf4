#pragma once

#include <stdexcept>
#include <string>

namespace vocalith {

// The recognition engine's one error type. Every case carries a message,
// and the message is the description.
class WhisperError : public std::runtime_error {
public:
    enum class Case {
        tokenizerUnavailable,
        modelsUnavailable,
        prefillFailed,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };

    static WhisperError tokenizerUnavailable(std::string message);
    static WhisperError modelsUnavailable(std::string message);
    static WhisperError prefillFailed(std::string message);
    static WhisperError audioProcessingFailed(std::string message);
    static WhisperError decodingLogitsFailed(std::string message);
    static WhisperError segmentingFailed(std::string message);
    static WhisperError loadAudioFailed(std::string message);
    static WhisperError prepareDecoderInputsFailed(std::string message);
    static WhisperError transcriptionFailed(std::string message);
    static WhisperError decodingFailed(std::string message);
    static WhisperError microphoneUnavailable(std::string message);
    static WhisperError initializationError(std::string message);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // The bare message, without logging.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    // The message; every read also logs it at error level through the
    // engine's logging facade, which passes it on only when its level allows.
    // what() gives the same text without logging.
    [[nodiscard]] std::string errorDescription() const;
    [[nodiscard]] std::string description() const { return errorDescription(); }

    friend bool operator==(const WhisperError& a, const WhisperError& b) noexcept
    {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    WhisperError(Case kind, std::string message);

    Case kind_;
    std::string message_;
};

} // namespace vocalith
