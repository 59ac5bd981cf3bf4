#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform::coreml::runtime {

// A fault of a program, its weights or a prediction, as the runtime finds it: the text says
// what and where. MLModel hands it on as MLModelError, case for case and with the same text.
class RuntimeError : public std::runtime_error {
public:
    enum class Kind {
        // A file the program needs is missing or unreadable (its weights).
        io,
        // The program or its weights are malformed.
        invalidModel,
        // The program uses an operation this runtime does not know.
        unsupportedOperation,
        // A prediction input is missing or has the wrong type or shape.
        featureType,
        // The program failed while running.
        predictionFailed,
    };

    static RuntimeError io(const std::filesystem::path& path, const std::string& message);
    // `line` 0 when the fault has no line.
    static RuntimeError invalidModel(const std::filesystem::path& file, int line, const std::string& message);
    static RuntimeError unsupportedOperation(const std::string& operation, const std::filesystem::path& file, int line);
    static RuntimeError featureType(const std::string& message);
    static RuntimeError predictionFailed(const std::string& message);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] int line() const noexcept { return line_; }
    [[nodiscard]] const std::string& operation() const noexcept { return operation_; }

private:
    RuntimeError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind_;
    std::filesystem::path path_;
    int line_ = 0;
    std::string operation_;
};

} // namespace platform::coreml::runtime
