/*
 * Lends out one named state array under the state's lock.
 */
#include "Platform/CoreML/MLState.hpp"

#include <stdexcept>

namespace platform::coreml {

void MLState::withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body)
{
    // The lock lasts until `body` returns or throws. The mutex is not recursive, so `body` must
    // not call withMultiArray on the same state.
    std::lock_guard lock(mutex_);
    const auto it = buffers_.find(stateName);
    if (it == buffers_.end()) throw std::out_of_range("the model has no state named '" + stateName + "'");
    body(it->second);
}

} // namespace platform::coreml
