#pragma once

#include <filesystem>
#include <stdexcept>

namespace velmora::speech {

// The adaptor's own failures; what() is the user-facing description.
class TranscriptionError : public std::runtime_error {
public:
    enum class Case { emptyResult, modelNotLoaded };

    [[nodiscard]] static TranscriptionError emptyResult(const std::filesystem::path& audioURL);
    [[nodiscard]] static TranscriptionError modelNotLoaded();

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    // The audio file of emptyResult; empty otherwise.
    [[nodiscard]] const std::filesystem::path& audioURL() const noexcept { return audioURL_; }

private:
    TranscriptionError(Case errorCase, std::filesystem::path audioURL, const std::string& description);

    Case case_;
    std::filesystem::path audioURL_;
};

} // namespace velmora::speech
