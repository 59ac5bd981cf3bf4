#pragma once

#include <stdexcept>
#include <string>

namespace velmora::tools {

// A checkpoint that cannot be converted, or an output that cannot be written. The message
// names the file, and the tensor or key when one is at fault.
class CheckpointError : public std::runtime_error {
public:
    explicit CheckpointError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace velmora::tools
