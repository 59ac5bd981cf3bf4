#pragma once

#include <cstdint>

// What tests observe of the runtime beyond results.
namespace platform::coreml::runtime::testing {

// Key/value cache merges left as terms for the products that read them, and merges written out
// after all (by a product that could not read the terms), since the process started: tests
// check with these that products take a merge as terms.
struct CacheMergeCounts {
    std::uint64_t made = 0;
    std::uint64_t computed = 0;
};
[[nodiscard]] CacheMergeCounts cacheMergeCounts() noexcept;

} // namespace platform::coreml::runtime::testing
