#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform::coreml {

namespace runtime {
class RuntimeError;
}

// Failure of loading a model folder or of running a prediction.
class MLModelError : public std::runtime_error {
public:
    enum class Case {
        // A file or folder that the model needs is missing or unreadable.
        io,
        // The folder is a model form this runtime does not run (an uncompiled package, a neural network).
        unsupportedModel,
        // The program, its weights or its metadata are malformed.
        invalidModel,
        // The program uses an operation this runtime does not know.
        unsupportedOperation,
        // A prediction input is missing or has the wrong type or shape.
        featureType,
        // The program failed while running.
        predictionFailed,
    };

    static MLModelError io(const std::filesystem::path& path, const std::string& message);
    static MLModelError unsupportedModel(const std::filesystem::path& path, const std::string& message);
    // `line` 0 when the fault has no line.
    static MLModelError invalidModel(const std::filesystem::path& file, int line, const std::string& message);
    static MLModelError unsupportedOperation(const std::string& operation, const std::filesystem::path& file, int line);
    static MLModelError featureType(const std::string& message);
    static MLModelError predictionFailed(const std::string& message);
    // The runtime's fault, with its case and text.
    static MLModelError fromRuntime(const runtime::RuntimeError& error);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] int line() const noexcept { return line_; }
    [[nodiscard]] const std::string& operation() const noexcept { return operation_; }
    [[nodiscard]] std::string description() const { return what(); }

private:
    MLModelError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Case kind_;
    std::filesystem::path path_;
    int line_ = 0;
    std::string operation_;
};

} // namespace platform::coreml
