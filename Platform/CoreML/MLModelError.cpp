#include "Platform/CoreML/MLModelError.hpp"

namespace platform::coreml {

namespace {
std::string location(const std::filesystem::path& file, int line)
{
    return line > 0 ? file.string() + ":" + std::to_string(line) : file.string();
}
} // namespace

MLModelError MLModelError::io(const std::filesystem::path& path, const std::string& message)
{
    MLModelError error(Case::io, message + ": " + path.string());
    error.path_ = path;
    return error;
}

MLModelError MLModelError::unsupportedModel(const std::filesystem::path& path, const std::string& message)
{
    MLModelError error(Case::unsupportedModel, message + ": " + path.string());
    error.path_ = path;
    return error;
}

MLModelError MLModelError::invalidModel(const std::filesystem::path& file, int line, const std::string& message)
{
    MLModelError error(Case::invalidModel, location(file, line) + ": " + message);
    error.path_ = file;
    error.line_ = line;
    return error;
}

MLModelError MLModelError::unsupportedOperation(const std::string& operation, const std::filesystem::path& file, int line)
{
    MLModelError error(Case::unsupportedOperation, location(file, line) + ": unknown operation '" + operation + "'");
    error.path_ = file;
    error.line_ = line;
    error.operation_ = operation;
    return error;
}

MLModelError MLModelError::featureType(const std::string& message) { return MLModelError(Case::featureType, message); }

MLModelError MLModelError::predictionCancelled() { return MLModelError(Case::predictionCancelled, "The prediction was cancelled"); }

MLModelError MLModelError::predictionFailed(const std::string& message) { return MLModelError(Case::predictionFailed, message); }

} // namespace platform::coreml
