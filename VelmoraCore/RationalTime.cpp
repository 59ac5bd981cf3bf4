/*
 * Parses, prints, adds, compares and hashes exact fractions of a second. Calculation runs in
 * signed 128-bit integers: reduce moves the sign up and divides by the gcd, fits tests the result
 * against 64 bits, and then it is narrowed into the two stored fields. A result that fails the
 * test becomes a RationalTimeError instead of wrapping. Comparison and hashing rely on the stored
 * fields being reduced with a positive denominator.
 */
#include "VelmoraCore/RationalTime.hpp"

#include <limits>
#include <numeric>
#include <optional>

#include "Platform/Foundation/Hasher.hpp"

namespace velmora {

namespace {

using Wide = __int128;

constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();

Wide absolute(Wide value) { return value < 0 ? -value : value; }

Wide gcd(Wide a, Wide b)
{
    // Both arguments must be non-negative, as reduce ensures: a negative one would pass this test
    // and turn into a huge unsigned number.
    constexpr Wide kNarrow = std::numeric_limits<std::uint64_t>::max();
    if (a <= kNarrow && b <= kNarrow) {
        // 128-bit division is a library call; almost every value takes this path.
        return std::gcd(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
    }
    while (b != 0) {
        Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::string decimal(Wide value)
{
    // The loop below writes no digit for zero, so zero needs its own answer.
    if (value == 0) {
        return "0";
    }
    bool negative = value < 0;
    // Magnitudes here never reach 2^127, so negation cannot overflow.
    Wide magnitude = absolute(value);
    std::string digits;
    while (magnitude > 0) {
        // Digits come out lowest first and go in at the front: 42 gives "2", then "42".
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return negative ? "-" + digits : digits;
}

std::string fractionText(Wide numerator, Wide denominator)
{
    if (denominator == 1) {
        return decimal(numerator) + "s";
    }
    return decimal(numerator) + "/" + decimal(denominator) + "s";
}

struct Reduced {
    Wide numerator;
    Wide denominator;
};

// Sign moves to the numerator and both parts are divided by their gcd.
Reduced reduce(Wide numerator, Wide denominator)
{
    // The denominator must not be zero. 6/-4 has sign -1 and gcd 2 and gives -3/2; 0/-5 has gcd 5
    // and gives 0/1, the single form of zero.
    Wide sign = denominator < 0 ? -1 : 1;
    Wide g = gcd(absolute(numerator), absolute(denominator));
    return {numerator * sign / g, absolute(denominator) / g};
}

// Expects the output of reduce, whose denominator is already positive and needs no absolute value.
bool fits(const Reduced& r) { return absolute(r.numerator) <= kMax && r.denominator <= kMax; }

// Decimal integer with at most one leading sign; empty on anything else,
// including values outside the signed 64-bit range.
std::optional<Wide> parseInteger(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Refuses empty text and a lone sign.
    if (i == text.size()) {
        return std::nullopt;
    }
    // Admitting this magnitude lets "-9223372036854775808/2s" through, since it reduces to
    // -4611686018427387904, which fits.
    constexpr Wide limit = kMax + 1; // magnitude of INT64_MIN
    Wide value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Checked after each digit, so value stays small enough that the next multiplication by 10
        // cannot overflow 128 bits, however long the text.
        if (value > limit) {
            return std::nullopt;
        }
    }
    if (!negative && value > kMax) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

RationalTime::RationalTime(std::int64_t numerator, std::int64_t denominator)
{
    // Must come before reduce, which would otherwise divide by zero for 0/0.
    if (denominator == 0) {
        throw RationalTimeError::zeroDenominator();
    }
    Reduced r = reduce(numerator, denominator);
    if (!fits(r)) {
        throw RationalTimeError::invalidFormat(fractionText(r.numerator, r.denominator));
    }
    numerator_ = static_cast<std::int64_t>(r.numerator);
    denominator_ = static_cast<std::int64_t>(r.denominator);
}

RationalTime RationalTime::fromFCPXML(std::string_view text)
{
    auto invalid = [&] { return RationalTimeError::invalidFormat(std::string(text)); };
    if (text.empty() || text.back() != 's') {
        throw invalid();
    }
    std::string_view body = text.substr(0, text.size() - 1);
    std::string_view numeratorText = body;
    std::string_view denominatorText = "1";
    // Splits at the first slash; a second one stays in the denominator text, where parseInteger
    // refuses it. Without a slash the denominator stays "1", so "5s" is 5/1.
    if (auto slash = body.find('/'); slash != std::string_view::npos) {
        numeratorText = body.substr(0, slash);
        denominatorText = body.substr(slash + 1);
    }
    auto numerator = parseInteger(numeratorText);
    auto denominator = parseInteger(denominatorText);
    if (!numerator || !denominator) {
        throw invalid();
    }
    if (*denominator == 0) {
        throw RationalTimeError::zeroDenominator();
    }
    Reduced r = reduce(*numerator, *denominator);
    if (!fits(r)) {
        // "-9223372036854775808s" is within the parser's range but has no
        // positive counterpart, so the value cannot be represented.
        throw invalid();
    }
    // The parts are already reduced and checked, so they go straight into the fields.
    RationalTime result;
    result.numerator_ = static_cast<std::int64_t>(r.numerator);
    result.denominator_ = static_cast<std::int64_t>(r.denominator);
    return result;
}

const RationalTime& RationalTime::zero() noexcept
{
    static const RationalTime value;
    return value;
}

std::string RationalTime::fcpxmlString() const { return fractionText(numerator_, denominator_); }

namespace {

// Cross-multiplies to a common denominator: 1/2 + 1/3 gives 3 + 2 over 6, so 5/6. The range test
// follows the reduction, so large intermediate products do no harm if the reduced sum fits.
RationalTime combine(const RationalTime& a, const RationalTime& b, int sign)
{
    Wide crossA = Wide(a.numerator()) * b.denominator();
    Wide crossB = Wide(b.numerator()) * a.denominator();
    // |cross| < 2^126, so their sum stays below 2^127.
    Reduced r = reduce(crossA + sign * crossB, Wide(a.denominator()) * b.denominator());
    if (!fits(r)) {
        throw RationalTimeError::invalidFormat(fractionText(r.numerator, r.denominator));
    }
    return RationalTime(static_cast<std::int64_t>(r.numerator), static_cast<std::int64_t>(r.denominator));
}

} // namespace

RationalTime operator+(const RationalTime& a, const RationalTime& b) { return combine(a, b, 1); }

RationalTime operator-(const RationalTime& a, const RationalTime& b) { return combine(a, b, -1); }

std::strong_ordering operator<=>(const RationalTime& a, const RationalTime& b) noexcept
{
    // Cross-multiplying keeps the order because denominators are positive: 1/3 against 1/2
    // compares 2 with 3.
    Wide left = Wide(a.numerator()) * b.denominator();
    Wide right = Wide(b.numerator()) * a.denominator();
    return left <=> right;
}

} // namespace velmora

std::size_t std::hash<velmora::RationalTime>::operator()(const velmora::RationalTime& time) const noexcept
{
    return platform::Hasher().combine(time.numerator()).combine(time.denominator()).finalize();
}
