#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora::app {

// Failures the generation raises itself; the description is the log's text.
class PipelineError : public std::runtime_error {
public:
    enum class Case { noUsableAudioClips, noAudioClips, nothingRecognized, builtInModelMissing, titleCountMismatch };

    // Clips were found but none passed the range check; total = clips found.
    static PipelineError noUsableAudioClips(std::int64_t total);
    static PipelineError noAudioClips();
    static PipelineError nothingRecognized();
    static PipelineError builtInModelMissing();
    // The document held other numbers of new titles and of new connected
    // titles than the `expected` ones after the titles were inserted.
    static PipelineError titleCountMismatch(std::int64_t expected, std::int64_t titles, std::int64_t connected);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // noUsableAudioClips; 0 for the other cases.
    [[nodiscard]] std::int64_t total() const noexcept { return total_; }
    // titleCountMismatch; 0 for the other cases.
    [[nodiscard]] std::int64_t expected() const noexcept { return expected_; }
    [[nodiscard]] std::int64_t titles() const noexcept { return titles_; }
    [[nodiscard]] std::int64_t connected() const noexcept { return connected_; }
    [[nodiscard]] std::string description() const { return what(); }

    friend bool operator==(const PipelineError& a, const PipelineError& b)
    {
        return a.kind_ == b.kind_ && a.total_ == b.total_ && a.expected_ == b.expected_ && a.titles_ == b.titles_ &&
               a.connected_ == b.connected_;
    }

private:
    PipelineError(Case kind, std::int64_t total, const std::string& description);

    Case kind_;
    std::int64_t total_;
    std::int64_t expected_ = 0;
    std::int64_t titles_ = 0;
    std::int64_t connected_ = 0;
};

} // namespace velmora::app
