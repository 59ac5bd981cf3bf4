#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "VelmoraCore/RationalTimeError.hpp"

namespace velmora {

// An exact time in seconds as a reduced fraction: the denominator is positive,
// the two fields share no divisor above 1, and zero is 0/1. Because every value
// is reduced, equal values have equal fields. Both fields stay within
// ±(2^63 - 1); a result outside that range is refused rather than wrapped.
class RationalTime {
public:
    // Zero (0/1).
    constexpr RationalTime() noexcept = default;

    // Reduces numerator/denominator. Throws RationalTimeError::zeroDenominator
    // for a zero denominator and invalidFormat (carrying the fraction's text)
    // when the reduced value has no 64-bit form.
    RationalTime(std::int64_t numerator, std::int64_t denominator);

    // Parses the document form: "<int>s" or "<int>/<int>s", integers with an
    // optional sign and ASCII digits only. Nothing is trimmed.
    static RationalTime fromFCPXML(std::string_view text);

    static const RationalTime& zero() noexcept;

    [[nodiscard]] constexpr std::int64_t numerator() const noexcept { return numerator_; }
    [[nodiscard]] constexpr std::int64_t denominator() const noexcept { return denominator_; }

    [[nodiscard]] double seconds() const noexcept
    {
        return static_cast<double>(numerator_) / static_cast<double>(denominator_);
    }

    // "3600s", "1001/30000s", "-1/2s", "0s".
    [[nodiscard]] std::string fcpxmlString() const;
    [[nodiscard]] std::string description() const { return fcpxmlString(); }

    // Exact; throws RationalTimeError::invalidFormat when the reduced result
    // does not fit in 64 bits.
    friend RationalTime operator+(const RationalTime& a, const RationalTime& b);
    friend RationalTime operator-(const RationalTime& a, const RationalTime& b);

    friend constexpr bool operator==(const RationalTime&, const RationalTime&) noexcept = default;
    // Exact for every pair of values (cross products in 128 bits).
    friend std::strong_ordering operator<=>(const RationalTime& a, const RationalTime& b) noexcept;

private:
    std::int64_t numerator_ = 0;
    std::int64_t denominator_ = 1;
};

} // namespace velmora

template <>
struct std::hash<velmora::RationalTime> {
    std::size_t operator()(const velmora::RationalTime& time) const noexcept;
};
