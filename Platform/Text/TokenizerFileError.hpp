#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A tokenizer file that cannot be used. The message names the file and what
// is wrong with it: "<file>: <problem>".
class TokenizerFileError : public std::runtime_error {
public:
    enum class Case {
        // The file could not be read.
        unreadable,
        // The file is not JSON.
        malformed,
        // Valid JSON that is not a usable tokenizer (missing parts, unknown
        // symbols, clashing or oversized ids, unsupported components).
        invalid,
    };

    TokenizerFileError(Case kind, std::string file, std::string problem);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& file() const noexcept { return file_; }
    [[nodiscard]] const std::string& problem() const noexcept { return problem_; }

private:
    Case kind_;
    std::string file_;
    std::string problem_;
};

} // namespace platform
