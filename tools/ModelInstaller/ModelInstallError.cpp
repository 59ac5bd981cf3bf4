/*
 * Pairs each kind of install failure with its wording, so that callers supply just the names and
 * causes and can still branch on kind().
 */
#include "tools/ModelInstaller/ModelInstallError.hpp"

namespace velmora::tools {

// Private, so an error comes from a factory and a case cannot carry another case's wording.
ModelInstallError::ModelInstallError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

ModelInstallError ModelInstallError::invalidSize(const std::string& size)
{
    return {Case::invalidSize, "\"" + size + "\" is not a model size (tiny, base, small, medium, large-v3, small.en...)"};
}

ModelInstallError ModelInstallError::serviceUnavailable(const std::string& repository, const std::string& cause)
{
    return {Case::serviceUnavailable, "Cannot fetch " + repository + " from the model service: " + cause};
}

ModelInstallError ModelInstallError::missingFile(const std::string& repository, const std::string& name)
{
    return {Case::missingFile, repository + " has no " + name};
}

// This only words the error. The caller must delete the file before throwing it, as
// ModelInstaller::verify does, or the message would be untrue.
ModelInstallError ModelInstallError::verificationFailed(const std::string& name, const std::string& reason)
{
    return {Case::verificationFailed, "Downloaded " + name + " is refused: " + reason + "; it was removed and will be fetched again"};
}

ModelInstallError ModelInstallError::localCopyFailed(const std::string& cause)
{
    return {Case::localCopyFailed, "Cannot write the model: " + cause};
}

ModelInstallError ModelInstallError::conversionFailed(const std::string& cause)
{
    return {Case::conversionFailed, "Cannot convert the checkpoint: " + cause};
}

} // namespace velmora::tools
