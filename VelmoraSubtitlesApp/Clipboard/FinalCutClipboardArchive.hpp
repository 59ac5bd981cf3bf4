#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/PropertyList/PropertyListValue.hpp"
#include "Platform/XML/XMLDocument.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardAnalysis.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchiveError.hpp"
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"

// Reads and rewrites Final Cut Pro's pasteboard payload: a property list whose
// "ffpasteboardobject" data holds a keyed archive. The archive's object table
// is edited in place by index (new objects only appended), never turned into
// live objects. Every payload is untrusted: anything malformed, too large or
// too deep ends in FinalCutClipboardArchiveError, never in a crash.
namespace velmora::app::FinalCutClipboardArchive {

using Objects = platform::PropertyListArray;
using Value = platform::PropertyListValue;
using Dictionary = platform::PropertyListDictionary;
using Bytes = std::vector<std::uint8_t>;
using IndexMapping = std::unordered_map<std::uint64_t, std::uint64_t>;

struct KaraokePair {
    std::size_t titleIndex = 0;
    std::size_t gradientIndex = 0;
    friend bool operator==(const KaraokePair&, const KaraokePair&) = default;
};

struct CurvePoint {
    double time = 0;
    double value = 0;
};

// Archive access and analysis.

// The inner dictionary and its object table. invalidOuterArchive or
// invalidInnerArchive; the parser's own error is dropped.
std::pair<Dictionary, Objects> decodedObjects(std::span<const std::uint8_t> payload);

// The index a UID holds; none for anything else (not checked against a table).
std::optional<std::uint64_t> uidIndex(const Value* value);
// Follow a reference within the table to a text / an object dictionary.
const std::string* referencedString(const Value* value, const Objects& objects);
const Dictionary* referencedDictionary(const Value* value, const Objects& objects);
// The text an object's "displayName" refers to.
const std::string* displayName(const Dictionary& object, const Objects& objects);

std::vector<std::size_t> titleIndices(const Objects& objects);
std::optional<std::size_t> gapContainerIndex(const Objects& objects);
std::vector<std::size_t> anchoredTitleIndices(const Objects& objects);
std::vector<std::size_t> basicTitleIndices(const Objects& objects, const std::vector<std::size_t>& limitedTo);
std::vector<std::size_t> customTitleIndices(const Objects& objects);
std::vector<std::size_t> karaokeGradientIndices(const Objects& objects);
// Anchored Basic Titles and Karaoke Gradients with equal anchor and range
// texts, in title order; each gradient paired at most once.
std::vector<KaraokePair> karaokePairs(const Objects& objects, const std::vector<std::size_t>& limitedTo);

// Deep copy of the object at `index` of `source` (the table before the copy
// began) to the end of `destination`; class descriptions and the null object
// are shared, cycles resolve through `mapping`. Iterative, so a long chain of
// references cannot exhaust the stack.
std::uint64_t cloneObject(std::uint64_t index, const Objects& source, Objects& destination, IndexMapping& mapping);
Value cloneValue(const Value& value, const Objects& source, Objects& destination, IndexMapping& mapping);
// Appends, depth first, the indices of the data values reachable from `value`.
void collectReachableDataIndices(const Value& value, const Objects& objects, std::unordered_set<std::uint64_t>& visited,
                                 std::vector<std::size_t>& result);

FinalCutClipboardAnalysis analyze(std::span<const std::uint8_t> payload);
// Anchored Basic Titles of a template; none when the bytes do not decode.
std::optional<std::size_t> basicTitleCapacity(std::span<const std::uint8_t> payload);

// Title layout writers. Each returns a new payload; the input is never changed.

Bytes replacingTitles(std::span<const std::uint8_t> payload, const std::vector<SubtitleDraft>& drafts);
Bytes replacingBasicLayout(std::span<const std::uint8_t> payload, const std::vector<SubtitleDraft>& drafts, bool cloneOnlyFirstTitle);
Bytes replacingKaraokeLayout(std::span<const std::uint8_t> payload, const std::vector<SubtitleDraft>& drafts,
                             const KaraokeGradientSettings& settings, double frameDuration, const std::string& fontPostScriptName);
bool validateKaraokeLayout(std::span<const std::uint8_t> payload, std::size_t expectedPairs,
                           const std::optional<std::vector<std::string>>& expectedTexts);

std::vector<std::size_t> cloneTitleSlots(Objects& objects, std::size_t templateIndex, std::int64_t count);
void setAnchoredTitleSet(Objects& objects, const std::vector<std::size_t>& indices);
void replaceReferencedString(const Value* value, Objects& objects, std::string text);
// "{(3600/1),(A/3000)}" and "{(3600/1),(D/3000)}"; invalidInnerArchive for a
// time that is not finite or whose count of 1/3000 s has no 64-bit form.
std::string anchorPair(double start);
std::string clippedRange(double duration);
void updateContainerDurations(Objects& objects, double duration);
std::optional<std::string> motionText(const Value* effectStack, const Objects& objects);

// Motion document edits.

void replaceMotionText(const Value* effectStack, Objects& objects, std::string_view text,
                       const std::optional<std::string>& fontPostScriptName, std::optional<double> fontSize);
void replaceCurve(platform::XMLDocument& document, std::string_view xpath, const std::vector<CurvePoint>& points);
void replaceKaraokeAnimation(const Value* effectStack, Objects& objects, const SubtitleDraft& draft,
                             const KaraokeGradientSettings& settings, double frameDuration);
// "%.8f" in the POSIX form, trailing zeros and point dropped, "-0" as "0";
// invalidInnerArchive for a value that is not finite.
std::string formatNumber(double value);
// "<numerator> <denominator> 1 0" of (max(t, 0) + 3600) s in units of 1/3000 s.
std::string motionTime(double seconds);

} // namespace velmora::app::FinalCutClipboardArchive
