/*
 * Translates between the runtime's error type and the public one. Apart from the unsupported-model
 * case, each factory first builds a RuntimeError and hands it to fromRuntime, so the text of a
 * fault comes from the same code whether the runtime or the public layer raised it. fromRuntime
 * picks the case through caseOf and then copies the details the constructor does not take.
 */
#include "Platform/CoreML/MLModelError.hpp"

#include "Platform/CoreML/Runtime/RuntimeError.hpp"

namespace platform::coreml {

namespace {

MLModelError::Case caseOf(runtime::RuntimeError::Kind kind)
{
    using Kind = runtime::RuntimeError::Kind;
    // There is no default label; predictionFailed, like a value outside the enumeration, leaves
    // the switch and gets the general case below.
    switch (kind) {
    case Kind::io: return MLModelError::Case::io;
    case Kind::invalidModel: return MLModelError::Case::invalidModel;
    case Kind::unsupportedOperation: return MLModelError::Case::unsupportedOperation;
    case Kind::featureType: return MLModelError::Case::featureType;
    case Kind::predictionFailed: break;
    }
    return MLModelError::Case::predictionFailed;
}

} // namespace

MLModelError MLModelError::fromRuntime(const runtime::RuntimeError& error)
{
    MLModelError translated(caseOf(error.kind()), error.what());
    translated.path_ = error.path();
    translated.line_ = error.line();
    translated.operation_ = error.operation();
    return translated;
}

MLModelError MLModelError::io(const std::filesystem::path& path, const std::string& message)
{
    return fromRuntime(runtime::RuntimeError::io(path, message));
}

MLModelError MLModelError::unsupportedModel(const std::filesystem::path& path, const std::string& message)
{
    // Built directly because caseOf has no kind that yields this case. The path goes into the text
    // as well as the field, while the line stays 0 and the operation empty.
    MLModelError error(Case::unsupportedModel, message + ": " + path.string());
    error.path_ = path;
    return error;
}

MLModelError MLModelError::invalidModel(const std::filesystem::path& file, int line, const std::string& message)
{
    return fromRuntime(runtime::RuntimeError::invalidModel(file, line, message));
}

MLModelError MLModelError::unsupportedOperation(const std::string& operation, const std::filesystem::path& file, int line)
{
    return fromRuntime(runtime::RuntimeError::unsupportedOperation(operation, file, line));
}

MLModelError MLModelError::featureType(const std::string& message) { return fromRuntime(runtime::RuntimeError::featureType(message)); }

MLModelError MLModelError::predictionFailed(const std::string& message)
{
    return fromRuntime(runtime::RuntimeError::predictionFailed(message));
}

} // namespace platform::coreml
