/*
 * Holds the checked time conversions and the object lookups that the clipboard code shares. Times
 * are range-checked as doubles before they become integers, and a failure there throws; the
 * lookups report an unsuitable object with an empty result instead.
 */
#include "VelmoraSubtitlesApp/Clipboard/ClipboardSupport.hpp"

#include <unicode/ustring.h>

#include <cmath>
#include <limits>

namespace velmora::app::detail {

namespace {

// 2^63: counts must stay strictly below it.
constexpr double kLimit = 9223372036854775808.0;

std::int64_t checkedUnits(double scaled, std::int64_t offset)
{
    // Converting a double outside the 64-bit range is undefined, so the check comes before the
    // cast. Adding the magnitudes also bounds the sum with `offset`, at the price of refusing some
    // extreme pairs of opposite sign that would fit.
    if (!std::isfinite(scaled) || std::fabs(scaled) + std::fabs(static_cast<double>(offset)) >= kLimit) {
        invalidInnerArchive();
    }
    return static_cast<std::int64_t>(scaled) + offset;
}

} // namespace

std::int64_t roundedUnits(double seconds, std::int64_t offset)
{
    const double scaled = seconds * 3000.0;
    checkedUnits(scaled, offset);
    // For example, 0.5 s with an offset of 10 gives 1500 + 10 = 1510.
    return checkedUnits(std::round(scaled), offset);
}

std::int64_t ceiledUnits(double seconds)
{
    const double scaled = seconds * 3000.0;
    checkedUnits(scaled, 0);
    // For example, 1.0001 s scales to about 3000.3 and becomes 3001, where roundedUnits() gives
    // 3000.
    return checkedUnits(std::ceil(scaled), 0);
}

std::optional<std::string> utf8Text(const FinalCutClipboardArchive::Value& object)
{
    const auto* data = object.as<platform::PropertyListData>();
    // ICU takes lengths as 32-bit integers, so longer data is refused rather than cut.
    if (data == nullptr || data->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(data->data());
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    // With no destination buffer ICU only validates and measures. The overflow status is therefore
    // the normal outcome for well-formed text, and the not-terminated warning is the one for empty
    // data; any other status means no text.
    u_strFromUTF8(nullptr, 0, &length, bytes, static_cast<std::int32_t>(data->size()), &status);
    if (status != U_ZERO_ERROR && status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
        return std::nullopt;
    }
    return std::string(bytes, data->size());
}

std::vector<std::size_t> motionDocumentIndices(std::uint64_t index, const FinalCutClipboardArchive::Objects& objects)
{
    if (index >= objects.size()) {
        return {};
    }
    if (objects[index].as<platform::PropertyListData>() != nullptr) {
        return {static_cast<std::size_t>(index)};
    }
    std::unordered_set<std::uint64_t> visited;
    std::vector<std::size_t> result;
    // The walk is started from a reference made here to the object itself, with `visited` carrying
    // the indices already seen.
    FinalCutClipboardArchive::collectReachableDataIndices(FinalCutClipboardArchive::Value(platform::PropertyListUID{index}), objects,
                                                          visited, result);
    return result;
}

// `index` must lie inside the table. The texts are joined as they stand, so two objects match only
// when both texts are identical, not merely equal in value.
std::optional<std::string> timingKey(const FinalCutClipboardArchive::Objects& objects, std::size_t index)
{
    using FinalCutClipboardArchive::Dictionary;
    const auto* object = objects[index].as<Dictionary>();
    if (object == nullptr) {
        return std::nullopt;
    }
    const std::string* anchor = FinalCutClipboardArchive::referencedString(object->find("anchorPair"), objects);
    const std::string* range = FinalCutClipboardArchive::referencedString(object->find("clippedRange"), objects);
    if (anchor == nullptr || range == nullptr) {
        return std::nullopt;
    }
    return *anchor + "|" + *range;
}

} // namespace velmora::app::detail
