#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace platform {

// Feeds values one after another into a running hash, so records can hash
// their fields in a fixed order. An optional feeds a presence marker (0 or 1)
// before its value, so "absent" and "present" hash differently.
class Hasher {
public:
    template <typename T>
    Hasher& combine(const T& value)
    {
        mix(std::hash<T>{}(value));
        return *this;
    }

    template <typename T>
    Hasher& combine(const std::optional<T>& value)
    {
        if (!value) {
            mix(0);
            return *this;
        }
        mix(1);
        return combine(*value);
    }

    Hasher& combine(const std::filesystem::path& value)
    {
        mix(std::filesystem::hash_value(value));
        return *this;
    }

    [[nodiscard]] std::size_t finalize() const
    {
        // Final avalanche (splitmix64) so that nearby states spread out.
        std::uint64_t z = state_ + 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<std::size_t>(z ^ (z >> 31));
    }

private:
    void mix(std::uint64_t value)
    {
        state_ ^= value + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2);
        state_ *= 0xff51afd7ed558ccdULL;
    }

    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

} // namespace platform
