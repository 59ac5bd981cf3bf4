#pragma once

#include <sys/random.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace platform {

// A 128-bit universally unique identifier; random() makes version 4 ones.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    [[nodiscard]] static UUID random()
    {
        UUID uuid;
        std::size_t filled = 0;
        while (filled < uuid.bytes.size()) {
            const ssize_t count = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
            if (count <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        if (filled < uuid.bytes.size()) {
            // No kernel entropy (ancient kernel or seccomp): fall back to the library's source.
            std::random_device device;
            for (auto& byte : uuid.bytes) {
                byte = static_cast<std::uint8_t>(device());
            }
        }
        uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
        uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
        return uuid;
    }

    // Upper-case 8-4-4-4-12 form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    [[nodiscard]] std::string uuidString() const
    {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string text;
        text.reserve(36);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                text += '-';
            }
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 0x0F];
        }
        return text;
    }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;
};

} // namespace platform

template <>
struct std::hash<platform::UUID> {
    std::size_t operator()(const platform::UUID& uuid) const noexcept
    {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::memcpy(&high, uuid.bytes.data(), sizeof high);
        std::memcpy(&low, uuid.bytes.data() + sizeof high, sizeof low);
        return std::hash<std::uint64_t>{}(high ^ (low * 0x9e3779b97f4a7c15ULL));
    }
};
