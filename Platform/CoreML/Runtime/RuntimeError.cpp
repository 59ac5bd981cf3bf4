/*
 * Builds the runtime's errors through named factories, as the constructor is private. The two for
 * faults in a program put the place before the text, and the three that take a path also store it,
 * so that a catcher can read the fields without parsing what().
 */
#include "Platform/CoreML/Runtime/RuntimeError.hpp"

namespace platform::coreml::runtime {

namespace {
std::string location(const std::filesystem::path& file, int line)
{
    return line > 0 ? file.string() + ":" + std::to_string(line) : file.string();
}
} // namespace

RuntimeError RuntimeError::io(const std::filesystem::path& path, const std::string& message)
{
    RuntimeError error(Kind::io, message + ": " + path.string());
    error.path_ = path;
    return error;
}

RuntimeError RuntimeError::invalidModel(const std::filesystem::path& file, int line, const std::string& message)
{
    RuntimeError error(Kind::invalidModel, location(file, line) + ": " + message);
    error.path_ = file;
    error.line_ = line;
    return error;
}

RuntimeError RuntimeError::unsupportedOperation(const std::string& operation, const std::filesystem::path& file, int line)
{
    RuntimeError error(Kind::unsupportedOperation, location(file, line) + ": unknown operation '" + operation + "'");
    error.path_ = file;
    error.line_ = line;
    error.operation_ = operation;
    return error;
}

RuntimeError RuntimeError::featureType(const std::string& message) { return RuntimeError(Kind::featureType, message); }

RuntimeError RuntimeError::predictionFailed(const std::string& message) { return RuntimeError(Kind::predictionFailed, message); }

} // namespace platform::coreml::runtime
