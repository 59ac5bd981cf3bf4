#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora::app {

// Failures the generation raises itself; the description is the log's text.
class PipelineError : public std::runtime_error {
public:
    enum class Case { noUsableAudioClips, noAudioClips, nothingRecognized, builtInModelMissing };

    // Clips were found but none passed the range check; total = clips found.
    static PipelineError noUsableAudioClips(std::int64_t total);
    static PipelineError noAudioClips();
    static PipelineError nothingRecognized();
    static PipelineError builtInModelMissing();

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // noUsableAudioClips; 0 for the other cases.
    [[nodiscard]] std::int64_t total() const noexcept { return total_; }
    [[nodiscard]] std::string description() const { return what(); }

    friend bool operator==(const PipelineError& a, const PipelineError& b) { return a.kind_ == b.kind_ && a.total_ == b.total_; }

private:
    PipelineError(Case kind, std::int64_t total, const std::string& description);

    Case kind_;
    std::int64_t total_;
};

} // namespace velmora::app
