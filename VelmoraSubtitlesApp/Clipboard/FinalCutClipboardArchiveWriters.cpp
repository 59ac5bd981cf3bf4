// The title layout writers: a template's styled titles made to carry the
// subtitles, and the read-back check of a karaoke payload.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "VelmoraSubtitlesApp/Clipboard/ClipboardPayload.hpp"
#include "VelmoraSubtitlesApp/Clipboard/ClipboardSupport.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"

namespace velmora::app::FinalCutClipboardArchive {

namespace {

using detail::invalidInnerArchive;
using Case = FinalCutClipboardArchiveError::Case;

// Matches the keypoints of the X position curve in a Motion document; gradientPasses needs two of
// them, since one keypoint alone describes no movement.
constexpr const char* kPositionXKeypoints =
    "//parameter[@name='Transform']/parameter[@name='Position']/parameter[@name='X']/curve/keypoint";

// What copies of template titles may add to a payload: a hostile template
// whose title reaches huge data must not multiply it without bound.
constexpr std::size_t kMaxCopiedBytes = 512u * 1024u * 1024u;

// Bytes a value takes, roughly; nesting is bounded by the reader.
std::size_t approximateBytes(const Value& value)
{
    // The flat 16 keeps empty and tiny values from counting as nothing, so an archive of many
    // small objects still uses up the budget.
    if (const auto* text = value.as<std::string>()) return text->size() + 16;
    if (const auto* data = value.as<platform::PropertyListData>()) return data->size() + 16;
    std::size_t total = 16;
    if (const auto* dictionary = value.as<Dictionary>()) {
        for (const auto& [key, item] : *dictionary) total += key.size() + approximateBytes(item);
    } else if (const auto* array = value.as<platform::PropertyListArray>()) {
        for (const Value& item : *array) total += approximateBytes(item);
    }
    // Numbers, booleans and UID references take neither branch and cost the flat 16. A UID is not
    // followed, so a shared object is counted once, at its own place in the table.
    return total;
}

// Throws when `copies` more copies the size of the objects appended since
// `before` would pass the limit.
void requireCopyBudget(const Objects& objects, std::size_t before, std::int64_t copies)
{
    std::size_t bytes = 0;
    for (std::size_t index = before; index < objects.size(); ++index) {
        bytes += approximateBytes(objects[index]);
    }
    // Dividing the limit instead of multiplying the size avoids overflow, and the first test
    // avoids a division by zero. With 200 MiB appended the quotient is 2, so two copies pass and
    // three throw.
    if (bytes > 0 && static_cast<std::size_t>(copies) > kMaxCopiedBytes / bytes) {
        invalidInnerArchive();
    }
}

Value reference(std::size_t index) { return Value(platform::PropertyListUID{index}); }

// Appending never renumbers the table, so indices taken earlier stay valid; pointers into its
// elements may not.
std::size_t appendText(Objects& objects, std::string text)
{
    objects.emplace_back(std::move(text));
    return objects.size() - 1;
}

// Display name, anchor and range of a title or gradient, each a new text object.
void setTiming(Objects& objects, Dictionary& object, std::string name, const std::string& anchor, const std::string& range)
{
    // The old strings are left alone and the references redirected, because archived objects can
    // share one string and overwriting it would rename or retime the others too.
    object.set("displayName", reference(appendText(objects, std::move(name))));
    object.set("anchorPair", reference(appendText(objects, anchor)));
    object.set("clippedRange", reference(appendText(objects, range)));
}

// Returns a copy, so the reference outlives changes to the dictionary and to the table.
std::optional<Value> effectStackOf(const Dictionary& object)
{
    const Value* value = object.find("effectStack");
    return value == nullptr ? std::nullopt : std::optional<Value>(*value);
}

// The result points into the argument. Given a temporary it lasts until the end of the full
// expression, which covers the replace call it is passed to.
const Value* pointer(const std::optional<Value>& value) { return value ? &*value : nullptr; }

void fillTitle(Objects& objects, std::size_t index, const SubtitleDraft& draft, const std::optional<std::string>& font,
               std::optional<double> fontSize)
{
    const auto* title = objects[index].as<Dictionary>();
    if (title == nullptr) {
        return;
    }
    // Copied before anything is appended, since growing the table can move its elements and leave
    // `title` dangling. The copy goes back under the same index, so existing references still lead
    // to this title.
    Dictionary edited = *title;
    // A draft that ends before it starts, say 2.0 to 1.5, gets length 0 here, which clippedRange
    // raises to one unit.
    setTiming(objects, edited, draft.text + " - Basic Title", anchorPair(draft.start),
              clippedRange(std::max(draft.end - draft.start, 0.0)));
    replaceMotionText(pointer(effectStackOf(edited)), objects, draft.text, font, fontSize);
    objects[index] = Value(std::move(edited));
}

void fillGradient(Objects& objects, std::size_t index, const SubtitleDraft& draft, const KaraokeGradientSettings& settings,
                  double frameDuration)
{
    const auto* gradient = objects[index].as<Dictionary>();
    if (gradient == nullptr) {
        return;
    }
    Dictionary edited = *gradient;
    // Anchor and range come from the same draft as the title's, so both carry identical timing
    // text; gradientPasses later looks for a title with the gradient's timing key.
    setTiming(objects, edited, "Karaoke Gradient", anchorPair(draft.start), clippedRange(std::max(draft.end - draft.start, 0.0)));
    replaceKaraokeAnimation(pointer(effectStackOf(edited)), objects, draft, settings, frameDuration);
    objects[index] = Value(std::move(edited));
}

struct Span {
    double first;
    double last;
};

// The earliest start and the latest end, whatever the order of the drafts: 5 to 7 and 2 to 9 give
// 2 to 9. No drafts give 0 to 0.
Span spanOf(const std::vector<SubtitleDraft>& drafts)
{
    if (drafts.empty()) {
        return Span{0, 0};
    }
    Span span{drafts.front().start, drafts.front().end};
    for (const SubtitleDraft& draft : drafts) {
        span.first = std::min(span.first, draft.start);
        span.last = std::max(span.last, draft.end);
    }
    return span;
}

void setCustomTitle(Objects& objects, std::size_t index, const Span& span, double minimumLength)
{
    Dictionary edited = *objects[index].as<Dictionary>();
    // The minimum keeps the title from vanishing when there are no drafts and the span is 0 to 0.
    // The index has to name a dictionary; callers pass the one customTitle found.
    setTiming(objects, edited, "Custom", anchorPair(span.first), clippedRange(std::max(span.last - span.first, minimumLength)));
    objects[index] = Value(std::move(edited));
}

// Never returns an empty list, which usedSlots relies on for its front() and replacingBasicLayout
// for cutting the list to one.
std::vector<std::size_t> basicSlots(const Objects& objects)
{
    std::vector<std::size_t> slots = basicTitleIndices(objects, titleIndices(objects));
    if (slots.empty()) {
        throw FinalCutClipboardArchiveError(Case::noBasicTitles);
    }
    return slots;
}

std::size_t customTitle(const Objects& objects)
{
    const std::vector<std::size_t> customs = customTitleIndices(objects);
    if (customs.empty()) {
        throw FinalCutClipboardArchiveError(Case::noCustomTitle);
    }
    // Further custom titles are not used, and they drop out of the anchored list when the layout
    // writes its own.
    return customs.front();
}

// The slots extended with copies of the first one up to `count`, then the first `count`.
std::vector<std::size_t> usedSlots(Objects& objects, std::vector<std::size_t> slots, std::size_t count)
{
    if (slots.size() < count) {
        // With 3 slots and 5 drafts the first slot is copied twice. cloneTitleSlots also adds the
        // copies to the anchored list, which the callers rewrite afterwards.
        const std::vector<std::size_t> copies = cloneTitleSlots(objects, slots.front(), static_cast<std::int64_t>(count - slots.size()));
        slots.insert(slots.end(), copies.begin(), copies.end());
    }
    // With 3 slots and 2 drafts this drops the third index; its object stays in the table.
    slots.resize(count);
    return slots;
}

// The dictionary that the Gap container's "anchoredItems" refers to.
std::size_t anchoredListIndex(const Objects& objects)
{
    const auto gap = gapContainerIndex(objects);
    const auto list = gap ? uidIndex(objects[*gap].as<Dictionary>()->find("anchoredItems")) : std::nullopt;
    // The index comes from the payload, so its range is checked before the table is read with it.
    // A missing container or reference ends here as well.
    if (!list || *list >= objects.size() || objects[*list].as<Dictionary>() == nullptr) {
        invalidInnerArchive();
    }
    return static_cast<std::size_t>(*list);
}

std::vector<KaraokePair> usedPairs(Objects& objects, const std::vector<KaraokePair>& pairs, std::size_t count)
{
    std::vector<KaraokePair> used(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(std::min(count, pairs.size())));
    if (count <= pairs.size()) {
        return used;
    }
    // Cloning reads from this snapshot while it appends to `objects`, so the source stays put when
    // the table grows.
    const Objects source = objects;
    const std::size_t before = objects.size();
    for (std::size_t copy = pairs.size(); copy < count; ++copy) {
        // One mapping per pair: what the title and its gradient share is copied once.
        IndexMapping mapping;
        const auto title = cloneObject(pairs.front().titleIndex, source, objects, mapping);
        const auto gradient = cloneObject(pairs.front().gradientIndex, source, objects, mapping);
        used.push_back(KaraokePair{static_cast<std::size_t>(title), static_cast<std::size_t>(gradient)});
        // The first copy is measured before the rest are made. Each later one repeats the same
        // pair, so its size stands for all: with 2 pairs and 5 drafts, the budget is asked for
        // three.
        if (copy == pairs.size()) {
            requireCopyBudget(objects, before, static_cast<std::int64_t>(count - pairs.size()));
        }
    }
    return used;
}

// Closes a pair whose second time is a count of 1/3000 second: head "{(0/1),(" with 6000 gives
// "{(0/1),(6000/3000)}", which is 2 seconds.
std::string timeText(const char* head, std::int64_t count) { return std::string(head) + std::to_string(count) + "/3000)}"; }

bool gradientPasses(std::size_t index, const Objects& objects, const std::unordered_set<std::string>& titleKeys)
{
    const auto key = detail::timingKey(objects, index);
    if (!key || !titleKeys.contains(*key)) {
        return false;
    }
    const auto stack = uidIndex(objects[index].as<Dictionary>()->find("effectStack"));
    if (!stack) {
        return false;
    }
    for (std::size_t document : detail::motionDocumentIndices(*stack, objects)) {
        const auto text = detail::utf8Text(objects[document]);
        // A plain text search spares parsing documents that cannot hold the animation.
        if (!text || text->find("<parameter name=\"Transform\"") == std::string::npos) {
            continue;
        }
        try {
            if (platform::XMLDocument::parse(*text).nodes(kPositionXKeypoints).size() >= 2) {
                return true;
            }
        } catch (const platform::XMLError&) {
            // Broken XML in a document that names a Transform counts as a corrupt archive and
            // throws, whereas motionText moves on to the next document.
            invalidInnerArchive();
        }
    }
    return false;
}

} // namespace

std::vector<std::size_t> cloneTitleSlots(Objects& objects, std::size_t templateIndex, std::int64_t count)
{
    if (count < 1) {
        return {};
    }
    const std::size_t listIndex = anchoredListIndex(objects);
    // Checked before any cloning, so a malformed list throws while the table is still unchanged,
    // and the list can be dereferenced below.
    if (objects[listIndex].as<Dictionary>()->find("NS.objects") == nullptr ||
        objects[listIndex].as<Dictionary>()->find("NS.objects")->as<platform::PropertyListArray>() == nullptr) {
        invalidInnerArchive();
    }
    const Objects source = objects;
    const std::size_t before = objects.size();
    std::vector<std::size_t> copies;
    for (std::int64_t copy = 0; copy < count; ++copy) {
        // A fresh mapping for each copy makes each title a duplicate of its own; a shared one
        // would find the template already copied on the second round.
        IndexMapping mapping;
        copies.push_back(static_cast<std::size_t>(cloneObject(templateIndex, source, objects, mapping)));
        if (copy == 0) {
            requireCopyBudget(objects, before, count);
        }
    }
    // Read from the table only now, because the cloning above may have moved its elements.
    Dictionary list = *objects[listIndex].as<Dictionary>();
    auto& items = *list.find("NS.objects")->as<platform::PropertyListArray>();
    for (std::size_t index : copies) {
        items.push_back(reference(index));
    }
    objects[listIndex] = Value(std::move(list));
    return copies;
}

// Replaces the whole list in the order given, so it has to follow any cloning, which appends to
// the same list. Titles left out stay in the table, no longer anchored.
void setAnchoredTitleSet(Objects& objects, const std::vector<std::size_t>& indices)
{
    const std::size_t listIndex = anchoredListIndex(objects);
    platform::PropertyListArray items;
    items.reserve(indices.size());
    for (std::size_t index : indices) {
        items.push_back(reference(index));
    }
    Dictionary list = *objects[listIndex].as<Dictionary>();
    list.set("NS.objects", Value(std::move(items)));
    objects[listIndex] = Value(std::move(list));
}

// Overwrites the string in place, so each object that shares it sees the new text. A value that is
// no reference, or one past the table, changes nothing.
void replaceReferencedString(const Value* value, Objects& objects, std::string text)
{
    if (const auto index = uidIndex(value); index && *index < objects.size()) {
        objects[*index] = Value(std::move(text));
    }
}

std::string anchorPair(double start)
{
    // Tested first because std::max(start, 0.0) returns a NaN start unchanged. Negative starts
    // become 0.
    if (std::isnan(start)) {
        invalidInnerArchive();
    }
    return timeText("{(3600/1),(", detail::roundedUnits(std::max(start, 0.0), 10800000));
}

std::string clippedRange(double duration)
{
    const std::int64_t count = detail::roundedUnits(duration);
    // Zero and negative lengths become one unit, so no range is empty; 1.5 seconds gives
    // "{(3600/1),(4500/3000)}".
    return timeText("{(3600/1),(", count < 2 ? 1 : count);
}

void updateContainerDurations(Objects& objects, double duration)
{
    // Rounded up so that the containers never end before the last title: 1.0001 seconds is 3000.3
    // units and becomes 3001. No duration still gives one unit.
    const std::int64_t count = std::max<std::int64_t>(detail::ceiledUnits(duration), 1);
    const std::string gap = timeText("{(10800000/3000),(", count);
    const std::string timeline = timeText("{(0/1),(", count);
    for (std::size_t index = 0; index < objects.size(); ++index) {
        const auto* object = objects[index].as<Dictionary>();
        const Value* range = object == nullptr ? nullptr : object->find("clippedRange");
        const std::string* name = object == nullptr ? nullptr : displayName(*object, objects);
        if (range == nullptr || name == nullptr) {
            continue;
        }
        // Copied first: the replaced object may be the one that holds the reference.
        const Value rangeReference = *range;
        if (*name == "Gap") {
            replaceReferencedString(&rangeReference, objects, gap);
        } else if (*name == "__timelineContainerClip") {
            replaceReferencedString(&rangeReference, objects, timeline);
        }
    }
}

std::optional<std::string> motionText(const Value* effectStack, const Objects& objects)
{
    const auto index = uidIndex(effectStack);
    if (!index || *index >= objects.size()) {
        return std::nullopt;
    }
    // The first document with a Text parameter wins. When none has one the result is absent, and
    // validateKaraokeLayout then comes up one text short.
    for (std::size_t document : detail::motionDocumentIndices(*index, objects)) {
        const auto text = detail::utf8Text(objects[document]);
        if (!text) {
            continue;
        }
        try {
            // The nodes live only as long as their document.
            const platform::XMLDocument document = platform::XMLDocument::parse(*text);
            const auto nodes = document.nodes("//parameter[@name='Text']/text");
            if (!nodes.empty()) {
                return nodes.front().stringValue();
            }
        } catch (const platform::XMLError&) {
            // Not a document this reads; the next may be.
        }
    }
    return std::nullopt;
}

Bytes replacingTitles(std::span<const std::uint8_t> payload, const std::vector<SubtitleDraft>& drafts)
{
    auto decoded = detail::ClipboardPayload::decode(payload);
    Objects& objects = decoded.objects;
    const std::vector<std::size_t> slots = usedSlots(objects, basicSlots(objects), drafts.size());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        fillTitle(objects, slots[i], drafts[i], std::nullopt, std::nullopt);
    }
    // Drops both the surplus template titles and the list entries cloneTitleSlots added, leaving
    // one title per draft in draft order.
    setAnchoredTitleSet(objects, slots);
    // The latest end, not the length of the span, because the container time runs from zero:
    // drafts from 5 to 9 need 9 seconds.
    updateContainerDurations(objects, drafts.empty() ? 0.0 : spanOf(drafts).last);
    return std::move(decoded).encode();
}

Bytes replacingBasicLayout(std::span<const std::uint8_t> payload, const std::vector<SubtitleDraft>& drafts, bool cloneOnlyFirstTitle)
{
    auto decoded = detail::ClipboardPayload::decode(payload);
    Objects& objects = decoded.objects;
    std::vector<std::size_t> slots = basicSlots(objects);
    // Looked up before anything is cloned or edited, so a template without a custom title fails
    // early.
    const std::size_t custom = customTitle(objects);
    if (cloneOnlyFirstTitle) {
        // With one slot left, the first draft takes that title and the others take copies of it,
        // even if the template has more titles.
        slots.resize(1);
    }
    const std::vector<std::size_t> used = drafts.empty() ? std::vector<std::size_t>() : usedSlots(objects, slots, drafts.size());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        fillTitle(objects, used[i], drafts[i], std::nullopt, std::nullopt);
    }
    const Span span = spanOf(drafts);
    setCustomTitle(objects, custom, span, 1.0 / 30.0);
    // The custom title leads the anchored list, and the subtitles follow in draft order.
    std::vector<std::size_t> anchored{custom};
    anchored.insert(anchored.end(), used.begin(), used.end());
    setAnchoredTitleSet(objects, anchored);
    updateContainerDurations(objects, span.last);
    return std::move(decoded).encode();
}

Bytes replacingKaraokeLayout(std::span<const std::uint8_t> payload, const std::vector<SubtitleDraft>& drafts,
                             const KaraokeGradientSettings& settings, double frameDuration, const std::string& fontPostScriptName)
{
    auto decoded = detail::ClipboardPayload::decode(payload);
    Objects& objects = decoded.objects;
    const std::vector<KaraokePair> pairs = karaokePairs(objects, anchoredTitleIndices(objects));
    if (pairs.empty()) {
        throw FinalCutClipboardArchiveError(Case::noBasicTitles);
    }
    const std::size_t custom = customTitle(objects);
    // Both numbers go into the titles and gradients below, so NaN and infinity are turned away
    // before the first edit.
    if (!std::isfinite(frameDuration) || !std::isfinite(settings.fontSize)) {
        invalidInnerArchive();
    }
    const std::vector<KaraokePair> used = usedPairs(objects, pairs, drafts.size());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        fillTitle(objects, used[i].titleIndex, drafts[i], fontPostScriptName, settings.fontSize);
        fillGradient(objects, used[i].gradientIndex, drafts[i], settings, frameDuration);
    }
    const Span span = spanOf(drafts);
    setCustomTitle(objects, custom, span, frameDuration);
    std::vector<std::size_t> anchored{custom};
    for (const KaraokePair& pair : used) {
        // Each gradient goes directly before its title: two drafts give custom, gradient, title,
        // gradient, title.
        anchored.push_back(pair.gradientIndex);
        anchored.push_back(pair.titleIndex);
    }
    setAnchoredTitleSet(objects, anchored);
    updateContainerDurations(objects, span.last);
    return std::move(decoded).encode();
}

bool validateKaraokeLayout(std::span<const std::uint8_t> payload, std::size_t expectedPairs,
                           const std::optional<std::vector<std::string>>& expectedTexts)
{
    const Objects objects = decodedObjects(payload).second;
    const std::vector<std::size_t> anchored = anchoredTitleIndices(objects);
    const std::unordered_set<std::size_t> anchoredSet(anchored.begin(), anchored.end());
    // These finders are given the whole table, which can still hold titles and gradients a layout
    // has dropped from the anchored list; only anchored ones count.
    auto keptWhenAnchored = [&anchoredSet](std::vector<std::size_t> indices) {
        std::erase_if(indices, [&anchoredSet](std::size_t index) { return !anchoredSet.contains(index); });
        return indices;
    };
    const std::vector<std::size_t> titles = basicTitleIndices(objects, anchored);
    const std::vector<std::size_t> gradients = keptWhenAnchored(karaokeGradientIndices(objects));
    const std::vector<std::size_t> customs = keptWhenAnchored(customTitleIndices(objects));
    // The counts have to match exactly: 3 expected pairs need 3 titles, 3 gradients and one custom
    // title.
    if (titles.size() != expectedPairs || gradients.size() != expectedPairs || customs.size() != 1) {
        return false;
    }
    if (expectedTexts) {
        std::vector<std::string> texts;
        for (std::size_t title : titles) {
            if (auto text = motionText(objects[title].as<Dictionary>()->find("effectStack"), objects)) {
                texts.push_back(std::move(*text));
            }
        }
        // Texts are compared in order. A title without readable text adds none, so the lists
        // differ and the check fails.
        if (expectedTexts->size() != expectedPairs || texts != *expectedTexts) {
            return false;
        }
    }
    std::unordered_set<std::string> titleKeys;
    for (std::size_t title : titles) {
        if (auto key = detail::timingKey(objects, title)) {
            titleKeys.insert(std::move(*key));
        }
    }
    // Each gradient needs some title with its timing, not a partner of its own, so two gradients
    // may match the same key. With no expected pairs this holds trivially.
    return std::all_of(gradients.begin(), gradients.end(),
                       [&](std::size_t gradient) { return gradientPasses(gradient, objects, titleKeys); });
}

} // namespace velmora::app::FinalCutClipboardArchive
