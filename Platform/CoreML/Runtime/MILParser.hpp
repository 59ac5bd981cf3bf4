#pragma once

#include "Platform/CoreML/Runtime/Program.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::coreml::runtime {

// A fault in program text, with its 1-based line.
class ParseError : public std::runtime_error {
public:
    ParseError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
    [[nodiscard]] int line() const noexcept { return line_; }

private:
    int line_;
};

// Reads `model.mil` text of both spellings (program 1.0 and 1.3) into a Program.
// Throws ParseError; never reads past the text, bounds nesting depth.
[[nodiscard]] Program parseProgram(std::string_view text);

} // namespace platform::coreml::runtime
