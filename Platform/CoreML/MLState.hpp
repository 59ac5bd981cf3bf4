#pragma once

#include "Platform/CoreML/MLMultiArray.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform::coreml {

// The stored tensors of a stateful model (key/value caches) that predictions read and
// write in place. Made by MLModel::makeState(); one state serves one sequence of predictions.
class MLState {
public:
    explicit MLState(std::map<std::string, MLMultiArray> buffers) : buffers_(std::move(buffers)) {}

    // Runs `body` on the named state array while holding the state's lock.
    // Throws std::out_of_range for an unknown name.
    void withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body);

private:
    std::mutex mutex_;
    std::map<std::string, MLMultiArray> buffers_;
};

} // namespace platform::coreml
