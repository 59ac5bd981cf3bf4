#pragma once

#include <stdexcept>
#include <string>

namespace velmora::tools {

// Why a model could not be installed. Its message says what failed and
// carries the cause; nothing is left half-installed when one is thrown.
class ModelInstallError : public std::runtime_error {
public:
    enum class Case {
        invalidSize,
        serviceUnavailable,
        missingFile,
        verificationFailed,
        localCopyFailed,
        conversionFailed,
    };

    static ModelInstallError invalidSize(const std::string& size);
    // The listing or a download failed: offline, refused, or cut off.
    static ModelInstallError serviceUnavailable(const std::string& repository, const std::string& cause);
    static ModelInstallError missingFile(const std::string& repository, const std::string& name);
    static ModelInstallError verificationFailed(const std::string& name, const std::string& reason);
    static ModelInstallError localCopyFailed(const std::string& cause);
    static ModelInstallError conversionFailed(const std::string& cause);

    [[nodiscard]] Case kind() const noexcept { return kind_; }

private:
    ModelInstallError(Case kind, const std::string& message);

    Case kind_;
};

} // namespace velmora::tools
