/*
 * Maps each state to its display text and to whether a transition is under way, by plain switches
 * with no shared data.
 */
#include "KestrowCore/ModelState.hpp"

namespace kestrow {

std::string_view description(ModelState state) noexcept
{
    // Without a default label a compiler can warn about a state that was added but not handled;
    // the return after the switch serves values outside the enumeration.
    switch (state) {
    case ModelState::unloading: return "Unloading";
    case ModelState::unloaded: return "Unloaded";
    case ModelState::loading: return "Loading";
    case ModelState::loaded: return "Loaded";
    case ModelState::prewarming: return "Specializing";
    case ModelState::prewarmed: return "Specialized";
    case ModelState::downloading: return "Downloading";
    case ModelState::downloaded: return "Downloaded";
    }
    return "Unknown";
}

bool isBusy(ModelState state) noexcept
{
    switch (state) {
    case ModelState::unloading:
    case ModelState::loading:
    case ModelState::prewarming:
    case ModelState::downloading:
        return true;
    case ModelState::unloaded:
    case ModelState::loaded:
    case ModelState::prewarmed:
    case ModelState::downloaded:
        return false;
    }
    return false;
}

} // namespace kestrow
