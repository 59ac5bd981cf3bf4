/*
 * Reads titles out of a decoded clipboard payload, whose objects refer to each other by index into
 * one flat table. The lookups at the top turn such a reference into a string or dictionary, and
 * give null for a wrong type or an index outside the table. On them rest the searches for titles,
 * for the items anchored to the gap, and for the kinds told apart by display name. karaokePairs(),
 * analyze() and basicTitleCapacity() combine those searches. The results are indices, so they hold
 * only for the table they were found in.
 */
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <deque>
#include <map>

#include "VelmoraSubtitlesApp/Clipboard/ClipboardPayload.hpp"
#include "VelmoraSubtitlesApp/Clipboard/ClipboardSupport.hpp"

namespace velmora::app::FinalCutClipboardArchive {

namespace {

// Both sides are case-folded by ICU, so the match ignores case beyond ASCII too.
bool containsIgnoringCase(const std::string& text, std::string_view needle)
{
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text).foldCase();
    icu::UnicodeString target =
        icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<std::int32_t>(needle.size()))).foldCase();
    return folded.indexOf(target) >= 0;
}

bool isBasicTitleName(const std::string& name) { return containsIgnoringCase(name, "Basic Title"); }
// Exact in case, unlike the basic rule: "Intro - Custom" matches, "intro - custom" does not. A
// name such as "Basic Title - Custom" satisfies both rules and is counted under both.
bool isCustomName(const std::string& name) { return name == "Custom" || name.ends_with(" - Custom"); }
bool isKaraokeGradientName(const std::string& name) { return name == "Karaoke Gradient"; }

// `index` must lie inside the table; null when the object is no dictionary or its name does not
// resolve.
const std::string* displayNameAt(const Objects& objects, std::size_t index)
{
    const auto* object = objects[index].as<Dictionary>();
    return object == nullptr ? nullptr : displayName(*object, objects);
}

// Searches the titles of the whole table, anchored or not, and returns them in table order.
template <typename Rule>
std::vector<std::size_t> titlesNamed(const Objects& objects, Rule rule)
{
    std::vector<std::size_t> result;
    for (std::size_t index : titleIndices(objects)) {
        if (const std::string* name = displayNameAt(objects, index); name != nullptr && rule(*name)) {
            result.push_back(index);
        }
    }
    return result;
}

bool namesFocusEffect(const std::string& text)
{
    return containsIgnoringCase(text, "Focus.moef") || containsIgnoringCase(text, "effect.video.filter[Focus") ||
           containsIgnoringCase(text, "/Blur.localized/Focus.localized/");
}

} // namespace

std::pair<Dictionary, Objects> decodedObjects(std::span<const std::uint8_t> payload)
{
    detail::ClipboardPayload decoded = detail::ClipboardPayload::decode(payload);
    // The "$objects" entry of the returned dictionary is an empty array, because decode() moved
    // the table out; a writer has to put the table back.
    return {std::move(decoded.inner), std::move(decoded.objects)};
}

// Gives the index as stored, without checking it against a table; callers compare it with the
// table's size before using it.
std::optional<std::uint64_t> uidIndex(const Value* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto* uid = value->as<platform::PropertyListUID>();
    return uid == nullptr ? std::nullopt : std::optional<std::uint64_t>(uid->index);
}

// The result points into `objects` and is valid only while the table is neither changed nor
// destroyed.
const std::string* referencedString(const Value* value, const Objects& objects)
{
    const auto index = uidIndex(value);
    return index && *index < objects.size() ? objects[*index].as<std::string>() : nullptr;
}

const Dictionary* referencedDictionary(const Value* value, const Objects& objects)
{
    const auto index = uidIndex(value);
    return index && *index < objects.size() ? objects[*index].as<Dictionary>() : nullptr;
}

const std::string* displayName(const Dictionary& object, const Objects& objects)
{
    return referencedString(object.find("displayName"), objects);
}

// A title is recognised by having all four keys; their values are not looked at here, so its
// display name may still fail to resolve.
std::vector<std::size_t> titleIndices(const Objects& objects)
{
    std::vector<std::size_t> result;
    for (std::size_t index = 0; index < objects.size(); ++index) {
        const auto* object = objects[index].as<Dictionary>();
        if (object != nullptr && object->contains("anchoredLane") && object->contains("anchorPair") && object->contains("effectStack") &&
            object->contains("displayName")) {
            result.push_back(index);
        }
    }
    return result;
}

// The first match in table order wins; a dictionary named "Gap" without "anchoredItems" is passed
// over.
std::optional<std::size_t> gapContainerIndex(const Objects& objects)
{
    for (std::size_t index = 0; index < objects.size(); ++index) {
        const auto* object = objects[index].as<Dictionary>();
        if (object == nullptr || !object->contains("anchoredItems")) {
            continue;
        }
        if (const std::string* name = displayName(*object, objects); name != nullptr && *name == "Gap") {
            return index;
        }
    }
    return std::nullopt;
}

std::vector<std::size_t> anchoredTitleIndices(const Objects& objects)
{
    const auto gap = gapContainerIndex(objects);
    if (!gap) {
        return {};
    }
    // The gap's "anchoredItems" refers to a list dictionary, whose "NS.objects" array holds one
    // reference per item. The gap itself needs no null check, since gapContainerIndex() returns
    // only dictionaries.
    const Dictionary* list = referencedDictionary(objects[*gap].as<Dictionary>()->find("anchoredItems"), objects);
    const Value* items = list == nullptr ? nullptr : list->find("NS.objects");
    const auto* array = items == nullptr ? nullptr : items->as<platform::PropertyListArray>();
    if (array == nullptr) {
        return {};
    }
    std::vector<std::size_t> result;
    for (const Value& item : *array) {
        // An entry that is no reference, or points outside the table, is skipped; the others keep
        // the list's order, which may differ from the table's.
        if (const auto index = uidIndex(&item); index && *index < objects.size()) {
            result.push_back(static_cast<std::size_t>(*index));
        }
    }
    return result;
}

// Filters by name alone and keeps the order of `limitedTo`, whose indices must lie inside the
// table. The four title keys are not asked for.
std::vector<std::size_t> basicTitleIndices(const Objects& objects, const std::vector<std::size_t>& limitedTo)
{
    std::vector<std::size_t> result;
    for (std::size_t index : limitedTo) {
        if (const std::string* name = displayNameAt(objects, index); name != nullptr && isBasicTitleName(*name)) {
            result.push_back(index);
        }
    }
    return result;
}

std::vector<std::size_t> customTitleIndices(const Objects& objects) { return titlesNamed(objects, isCustomName); }

std::vector<std::size_t> karaokeGradientIndices(const Objects& objects) { return titlesNamed(objects, isKaraokeGradientName); }

std::vector<KaraokePair> karaokePairs(const Objects& objects, const std::vector<std::size_t>& limitedTo)
{
    const std::unordered_set<std::size_t> anchored(limitedTo.begin(), limitedTo.end());
    // Gradients wait in one queue per timing key, in table order, so that several with the same
    // timing are handed out first come, first served.
    std::map<std::string, std::deque<std::size_t>> gradientsByKey;
    for (std::size_t gradient : karaokeGradientIndices(objects)) {
        if (!anchored.contains(gradient)) {
            continue;
        }
        if (auto key = detail::timingKey(objects, gradient)) {
            gradientsByKey[*key].push_back(gradient);
        }
    }
    std::vector<KaraokePair> pairs;
    for (std::size_t title : basicTitleIndices(objects, limitedTo)) {
        const auto key = detail::timingKey(objects, title);
        if (!key) {
            continue;
        }
        auto queue = gradientsByKey.find(*key);
        // Each gradient is used once. If gradients 7 and 9 share a key with titles 4, 5 and 6, the
        // pairs are (4, 7) and (5, 9), and title 6 stays without one.
        if (queue != gradientsByKey.end() && !queue->second.empty()) {
            pairs.push_back(KaraokePair{title, queue->second.front()});
            queue->second.pop_front();
        }
    }
    return pairs;
}

FinalCutClipboardAnalysis analyze(std::span<const std::uint8_t> payload)
{
    const Objects objects = decodedObjects(payload).second;
    std::vector<std::size_t> items = anchoredTitleIndices(objects);
    // Without usable anchored items every title of the table is taken instead.
    if (items.empty()) {
        items = titleIndices(objects);
    }
    FinalCutClipboardAnalysis analysis;
    for (std::size_t index : items) {
        // An item whose name does not resolve is left out, and so is missing from totalTitles as
        // well, which counts names rather than items.
        if (const std::string* name = displayNameAt(objects, index)) {
            analysis.displayNames.push_back(*name);
        }
    }
    // Looks through every string in the table, not just the display names, since the effect is
    // recognised by fragments of its identifiers and paths.
    analysis.hasFocusEffect = std::any_of(objects.begin(), objects.end(), [](const Value& object) {
        const auto* text = object.as<std::string>();
        return text != nullptr && namesFocusEffect(*text);
    });
    const auto& names = analysis.displayNames;
    analysis.totalTitles = static_cast<std::int64_t>(names.size());
    analysis.basicTitles = std::count_if(names.begin(), names.end(), isBasicTitleName);
    analysis.customTitles = std::count_if(names.begin(), names.end(), isCustomName);
    analysis.karaokeGradients = std::count_if(names.begin(), names.end(), isKaraokeGradientName);
    return analysis;
}

// Absent means the payload could not be decoded; zero means it was decoded but has no anchored
// basic title. Unlike analyze(), it does not fall back to unanchored titles.
std::optional<std::size_t> basicTitleCapacity(std::span<const std::uint8_t> payload)
{
    Objects objects;
    try {
        objects = decodedObjects(payload).second;
    } catch (const FinalCutClipboardArchiveError&) {
        return std::nullopt;
    }
    return basicTitleIndices(objects, anchoredTitleIndices(objects)).size();
}

} // namespace velmora::app::FinalCutClipboardArchive
