#pragma once

#include <ostream>
#include <string_view>

namespace kestrow {

// Life-cycle state of the engine's models.
enum class ModelState { unloading, unloaded, loading, loaded, prewarming, prewarmed, downloading, downloaded };

// "Unloading", "Unloaded", ...; the prewarm states read "Specializing" and "Specialized".
[[nodiscard]] std::string_view description(ModelState state) noexcept;

// True while a transition is under way (unloading, loading, prewarming, downloading).
[[nodiscard]] bool isBusy(ModelState state) noexcept;

inline std::ostream& operator<<(std::ostream& os, ModelState state) { return os << description(state); }

} // namespace kestrow
