// Writing subtitle titles into a project: effect resources, the subtitle
// titles connected to the storyline clips, their text styles and the Custom
// divider titles. The animated parts live in FCPXMLDocumentTitleAnimations.cpp.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <unicode/utf8.h>

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/DecimalInteger.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/FCPXMLQueries.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"

namespace velmora {

using platform::XMLElement;
using platform::XMLNode;

// Turns phrases into connected titles and can undo the whole edit when a step fails. An insertion
// first finds or adds the effects it refers to, then builds each title detached from the tree and
// lastly attaches it through this journal, which records every node added. On an exception the
// public methods roll the journal back and rethrow; on success the journal is simply destroyed,
// which leaves the nodes in place. For subtitles, each phrase is snapped to the frame grid, placed
// on a clip and given a lane above that clip's items, and styled titles also widen a divider span
// per clip that is written at the end.
class FCPXMLDocument::EditJournal {
public:
    EditJournal() = default;
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    void append(XMLElement& parent, const XMLNode& child)
    {
        // The child is recorded after the tree has accepted it, so an insertion that throws leaves
        // no entry to undo.
        parent.appendChild(child);
        added_.push_back(child);
    }

    void insert(XMLElement& parent, const XMLNode& child, std::size_t index)
    {
        parent.insertChild(child, index);
        added_.push_back(child);
    }

    // Takes every recorded node out of the tree again, newest first. The
    // nodes were inserted whole and nothing else touched their neighbours, so
    // the tree is as it was before.
    void rollback() noexcept
    {
        for (auto node = added_.rbegin(); node != added_.rend(); ++node) {
            try {
                node->detach();
            } catch (...) {
                // A node that cannot be detached was never inserted.
            }
        }
        // With the list emptied, a second rollback does nothing.
        added_.clear();
    }

private:
    std::vector<XMLNode> added_;
};

namespace {

using Anchor = StorylineAnchor;

// The highest base lane. Karaoke titles sit at base plus 2, which at this limit is exactly the
// largest 64-bit value, so no lane sum overflows.
constexpr std::int64_t kLaneLimit = std::numeric_limits<std::int64_t>::max() - 2;


// Phrase texts come from recognition and from the user's edits: ill-formed
// UTF-8 becomes U+FFFD and characters XML 1.0 forbids (control characters
// other than tab, line feed and carriage return, U+FFFE, U+FFFF) are dropped,
// so that no phrase makes the XML layer refuse a title.
std::string xmlCleanText(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // U8_NEXT works with 32-bit indexes, so at most INT32_MAX bytes are read and anything after
    // them is not copied.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past one character or one ill-formed sequence and makes `c` negative for the
        // latter. `start` keeps the old position, so an allowed character is copied as its
        // original bytes: "a", 0x01, "b" gives "ab", while a lone 0xFF gives one U+FFFD.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            clean += "\xEF\xBF\xBD";
            continue;
        }
        bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                       (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (allowed) {
            clean.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return clean;
}

std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

// Works on a copy and rewrites only the lines; the times used for placing and animating the phrase
// stay as they were.
SubtitlePhrase cleanPhrase(const SubtitlePhrase& phrase)
{
    SubtitlePhrase clean = phrase;
    for (std::string& line : clean.lines) {
        line = xmlCleanText(line);
    }
    return clean;
}

// Where one phrase's title goes.
struct Placement {
    // Points into the caller's list of anchors, which must outlive the placement and not be
    // resized meanwhile.
    const Anchor* anchor = nullptr;
    RationalTime start;
    RationalTime duration;
    // The title's start in the anchor's own time.
    RationalTime offset;
};

// The clip that holds `start`; failing that the nearest clip with a positive
// length (the first of equally near ones), so that a phrase before the first
// clip or after the last one stays on the timeline.
const Anchor* anchorFor(const std::vector<Anchor>& anchors, const RationalTime& start)
{
    for (const Anchor& anchor : anchors) {
        // The end is exclusive, so with clips at 0-5 and 5-8 a start of 5 belongs to the second. A
        // clip of zero length can hold no start.
        if (anchor.timelineStart <= start && start < anchor.timelineEnd) {
            return &anchor;
        }
    }
    const Anchor* nearest = nullptr;
    RationalTime nearestDistance;
    for (const Anchor& anchor : anchors) {
        if (!(anchor.timelineStart < anchor.timelineEnd)) {
            continue;
        }
        // No clip holds the start here, so it lies either before this clip or at or after its end,
        // and the distance is never negative. With clips at 0-5 and 8-10, a start of 6 is 1 from
        // the first and 2 from the second. At 6.5 both are 1.5 away, and the strict comparison
        // keeps the first.
        RationalTime distance = start < anchor.timelineStart ? anchor.timelineStart - start
                                                             : start - anchor.timelineEnd;
        if (nearest == nullptr || distance < nearestDistance) {
            nearest = &anchor;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// Snapped, attached to a clip and kept inside it; empty when the phrase cannot
// be given a positive duration. Throws RationalTimeError when the times have
// no 64-bit form.
std::optional<Placement> place(const std::optional<RationalTime>& snappedStart,
                               const std::optional<RationalTime>& snappedEnd, const std::vector<Anchor>& anchors,
                               const std::optional<RationalTime>& frame)
{
    if (!snappedStart || !snappedEnd || anchors.empty()) {
        return std::nullopt;
    }
    const Anchor* anchor = anchorFor(anchors, *snappedStart);
    if (anchor == nullptr) {
        return std::nullopt;
    }
    // Trims the phrase to its clip. With clips at 0-5 and 8-10, a phrase at 7-9 goes to the second
    // clip and becomes 8-9.
    RationalTime start = std::max(*snappedStart, anchor->timelineStart);
    RationalTime end = std::min(*snappedEnd, anchor->timelineEnd);
    // A start in a gap whose nearest clip is the earlier one comes here too. With clips at 0-5 and
    // 8-10 and frames of 1/25 s, a phrase at 6-7 becomes 4.96-5. The maximum keeps the start
    // inside a clip shorter than one frame.
    if (start >= anchor->timelineEnd) {
        // Past the end of the timeline's last clip: its last frame shows the
        // phrase. Without a frame grid there is no frame to give it.
        if (!frame) {
            return std::nullopt;
        }
        start = std::max(anchor->timelineEnd - *frame, anchor->timelineStart);
        end = anchor->timelineEnd;
    }
    RationalTime duration = end - start;
    // Both ends may have snapped to the same frame, or the phrase may end before its clip begins.
    // For a clip starting at 2 and a phrase at 0-1, the start is raised to 2, the length is -1,
    // and the title gets one frame at 2.
    if (duration <= RationalTime::zero()) {
        if (!frame) {
            return std::nullopt;
        }
        // One frame, without running past the clip.
        duration = std::min(*frame, anchor->timelineEnd - start);
    }
    if (duration <= RationalTime::zero()) {
        return std::nullopt;
    }
    // Converts from timeline time to the clip's own time. For a clip at 10 on the timeline whose
    // source starts at 100, a title at 12 gets the offset 102.
    return Placement{anchor, start, duration, anchor->sourceStart + (start - anchor->timelineStart)};
}

// The Custom title spanning every title of one clip.
struct DividerSpan {
    const Anchor* anchor = nullptr;
    RationalTime start;
    RationalTime end;
    std::int64_t lane = 1;
    // In the anchor's own time, like a placement's offset, while start and end are timeline times.
    RationalTime offset;
    RationalTime duration;
};

// Grows a clip's span to cover one more title, gaps included: titles at 4-6 and then 1-2 give a
// span of 1-6 with a duration of 5. The first placement fixes the anchor and the lane; later calls
// for the same clip pass the same base lane.
DividerSpan widened(const std::optional<DividerSpan>& existing, const Placement& placement, std::int64_t lane)
{
    RationalTime end = placement.start + placement.duration;
    DividerSpan span = existing.value_or(DividerSpan{placement.anchor, placement.start, end, lane, {}, {}});
    span.start = std::min(span.start, placement.start);
    span.end = std::max(span.end, end);
    // Computed again on each call, because phrases need not come in time order and the start may
    // have moved back.
    span.offset = span.anchor->sourceStart + (span.start - span.anchor->timelineStart);
    span.duration = span.end - span.start;
    return span;
}

} // namespace

// Collects ids from the whole tree, so effect resources and text style definitions are checked
// against one set.
std::unordered_set<std::string> FCPXMLDocument::documentIDs() const
{
    std::unordered_set<std::string> ids;
    for (const XMLNode& attribute : document_.nodes("//@id")) {
        ids.insert(attribute.stringValue());
    }
    return ids;
}

// Returns the id of the effect with this uid and adds one only if needed. The match is by uid
// alone, so an effect already present under another name is reused. Asking twice for the same uid
// gives the same id.
std::string FCPXMLDocument::ensureTitleEffect(XMLElement& resources, std::string_view uid, std::string_view name,
                                              EditJournal& journal)
{
    for (const XMLElement& child : resources.childElements()) {
        if (child.name() == "effect" && child.attribute("uid") == uid) {
            if (auto id = child.attribute("id")) {
                return *id;
            }
            // A matching effect without an id cannot be referred to, so the search ends and a new
            // effect is added.
            break;
        }
    }
    // Ids are unique across the whole document, not only among resources.
    std::unordered_set<std::string> used = documentIDs();
    std::string id;
    // Takes the lowest free number: with "r1" and "r2" in use the result is "r3". The loop ends
    // because the set of used ids is finite. That set is read afresh on each call, so effects
    // added just before are counted.
    for (std::int64_t k = 1;; ++k) {
        id = std::to_string(k);
        id.insert(id.begin(), 'r');
        if (!used.contains(id)) {
            break;
        }
    }
    XMLElement effect = document_.createElement("effect");
    effect.setAttribute("id", id);
    effect.setAttribute("name", name);
    effect.setAttribute("uid", uid);
    journal.append(resources, effect);
    return id;
}

// Reserves the id in `usedIDs` but leaves `counter` on the number just used; the next call finds
// it taken and moves on. With "ts1" in use and a counter of 1, the first call returns "ts2" and
// the next "ts3". Keeping both arguments between calls avoids searching from 1 for every title.
std::string FCPXMLDocument::nextStyleID(std::unordered_set<std::string>& usedIDs, std::int64_t& counter)
{
    auto styleID = [](std::int64_t number) { return std::string("ts").append(std::to_string(number)); };
    std::string id = styleID(counter);
    while (usedIDs.contains(id)) {
        ++counter;
        id = styleID(counter);
    }
    usedIDs.insert(id);
    return id;
}

// Rounds seconds to the nearest whole frame, or to the nearest millisecond when there is no
// positive frame. With frames of 1001/30000 s, 1.0 s is 29.97 frames, rounds to 30 and gives
// 30030/30000 s. Without a frame, 1.2344 s gives 1234/1000 s. Every time that cannot be
// represented comes back empty instead of throwing.
std::optional<RationalTime> FCPXMLDocument::snap(double seconds, const std::optional<RationalTime>& frame)
{
    // Just under 2^63: counts at or beyond it have no 64-bit form.
    constexpr double kLimit = 9.0e18;
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    std::int64_t numerator = 0;
    std::int64_t denominator = 1000;
    if (frame && RationalTime::zero() < *frame) {
        double frames = std::round(seconds / frame->seconds());
        // Checked before the cast below, since converting a double outside the 64-bit range is
        // undefined behaviour.
        if (!std::isfinite(frames) || std::fabs(frames) >= kLimit) {
            return std::nullopt;
        }
        // The frame count may fit while its product with the frame's numerator does not, so the
        // multiplication is checked on its own.
        if (__builtin_mul_overflow(frame->numerator(), static_cast<std::int64_t>(frames), &numerator)) {
            return std::nullopt;
        }
        denominator = frame->denominator();
    } else {
        double milliseconds = std::round(seconds * 1000);
        if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= kLimit) {
            return std::nullopt;
        }
        numerator = static_cast<std::int64_t>(milliseconds);
    }
    try {
        return RationalTime(numerator, denominator);
    } catch (const RationalTimeError&) {
        return std::nullopt;
    }
}

// Writes at most six decimals and no needless zeros: 84 gives "84" and 1.5 gives "1.5". Infinity
// and NaN become "0", so an attribute always receives a plain number.
std::string FCPXMLDocument::formatNumber(double value)
{
    if (!std::isfinite(value)) {
        return "0";
    }
    // std::to_chars never consults the locale: a point, no grouping, always.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (error != std::errc()) {
        return "0";
    }
    std::string text(buffer, end);
    if (text.find('.') != std::string::npos) {
        // Stops at the point at the latest, so zeros of the whole part, as in "100.000000", are
        // not removed.
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    // A tiny negative value such as -0.0000001 is printed as "-0.000000" and trimmed to "-0".
    if (text == "-0") {
        return "0";
    }
    return text;
}

void FCPXMLDocument::insertAnchoredTitle(const XMLElement& item, XMLElement& anchor, EditJournal& journal)
{
    // Connected items go before the clip's markers, keywords, filters and
    // metadata, where Final Cut Pro expects them.
    static const std::unordered_set<std::string> trailing = {
        "marker", "chapter-marker", "rating", "keyword", "analysis-marker", "audio-channel-source",
        "audio-role-source", "filter-video", "filter-video-mask", "filter-audio", "metadata",
    };
    std::vector<XMLNode> children = anchor.children();
    // The index counts every child node, text included, because the insertion uses the same
    // numbering. Each new item lands directly before the first trailing element, so items added
    // one after another keep their order: a title and then a divider put before a marker stay
    // title, divider, marker.
    for (std::size_t index = 0; index < children.size(); ++index) {
        if (children[index].isElement() && trailing.contains(children[index].name())) {
            journal.insert(anchor, item, index);
            return;
        }
    }
    journal.append(anchor, item);
}

// Returns a complete title that is not yet in the tree. The caller may still add a filter and then
// inserts it as a whole, so one journal entry covers the title and all its contents.
XMLElement FCPXMLDocument::makeSubtitleTitle(const SubtitleTitleLook& look, std::int64_t lane,
                                             const RationalTime& offset, const RationalTime& duration,
                                             const std::vector<std::string>& lines, const std::string& styleID)
{
    const bool styled = look.style != SubtitleTitleStyle::plain;
    XMLElement title = document_.createElement("title");
    title.setAttribute("ref", look.templateID);
    title.setAttribute("lane", std::to_string(lane));
    title.setAttribute("offset", offset.fcpxmlString());
    // The fallback name serves a phrase with no lines at all; a first line that is merely empty is
    // used as it is.
    std::string firstLine = lines.empty() ? "Субтитр" : lines.front();
    title.setAttribute("name", firstLine + " - Basic Title");
    // Must agree with the item start on which the keyframes of the blur filter are based.
    title.setAttribute("start", "3600s");
    title.setAttribute("duration", duration.fcpxmlString());

    if (styled) {
        title.appendChild(makeParam("Position", "9999/999166631/999166633/1/100/101", "0 -300"));
    }
    title.appendChild(makeParam("Flatten", "9999/999166631/999166633/2/351", "1"));
    title.appendChild(makeParam("Alignment", "9999/999166631/999166633/2/354/999169573/401", "1 (Center)"));
    if (styled) {
        title.appendChild(makeParam("Wrap Mode", "9999/999166631/999166633/5/999166635/21/25/5", "1 (Repeat)"));
        title.appendChild(makeParam("Blur", "9999/999166631/999166633/5/999166635/21/75", "9.07 9.07"));
        title.appendChild(
            makeParam("Color", "9999/999166631/999166633/5/999166635/38/40", "1.00312 0.985382 0.981567"));
        title.appendChild(makeParam("Wrap Mode", "9999/999166631/999166633/5/999166635/38/42/5", "1 (Repeat)"));
        title.appendChild(makeParam("Radius", "9999/999166631/999166633/5/999166635/38/45", "1"));
        title.appendChild(makeParam("Blur", "9999/999166631/999166633/5/999166635/38/77", "2.06 2.06"));
    }

    XMLElement text = document_.createElement("text");
    XMLElement textStyle = document_.createElement("text-style");
    // Refers to the definition built below in the same title. Both must use the same id, and it
    // must be new to the document so that the text does not pick up another title's style.
    textStyle.setAttribute("ref", styleID);
    textStyle.setStringValue(joinedLines(lines));
    text.appendChild(textStyle);
    title.appendChild(text);

    XMLElement definition = document_.createElement("text-style-def");
    definition.setAttribute("id", styleID);
    XMLElement format = document_.createElement("text-style");
    format.setAttribute("font", look.font);
    format.setAttribute("fontSize", look.fontSize);
    format.setAttribute("fontFace", "Regular");
    format.setAttribute("fontColor", "1 1 1 1");
    if (styled) {
        format.setAttribute("shadowColor", "0 0 0 0.75");
        format.setAttribute("shadowOffset", "5 315");
        format.setAttribute("shadowBlurRadius", "18.14");
    }
    format.setAttribute("alignment", "center");
    definition.appendChild(format);
    title.appendChild(definition);
    return title;
}

// Builds the title that spans a clip's subtitles; its text element is left empty, so it adds no
// words of its own.
XMLElement FCPXMLDocument::makeDivider(std::string_view customID, std::int64_t lane, const RationalTime& offset,
                                       const RationalTime& duration)
{
    XMLElement divider = document_.createElement("title");
    divider.setAttribute("ref", customID);
    divider.setAttribute("lane", std::to_string(lane));
    divider.setAttribute("offset", offset.fcpxmlString());
    divider.setAttribute("name", "Custom");
    divider.setAttribute("start", "3600s");
    divider.setAttribute("duration", duration.fcpxmlString());
    divider.appendChild(makeParam("Alignment", "9999/10199/10201/2/354/1002961760/401", "1 (Center)"));
    divider.appendChild(makeParam("Out Sequencing", "9999/10199/10201/4/10233/201/202", "0 (To)"));
    divider.appendChild(document_.createElement("text"));
    return divider;
}

// Works in three stages: adds the effects, inserts each phrase's items while collecting spans,
// then writes one divider per clip that received a styled title. An error outside the per-phrase
// block undoes all stages, while a phrase whose times cannot be represented is merely skipped.
std::int64_t FCPXMLDocument::insertSubtitles(const std::vector<SubtitlePhrase>& phrases, std::string_view templateUID,
                                             std::int64_t lane, SubtitleTitleStyle style,
                                             std::string_view basicFontName,
                                             const std::optional<KaraokeGradientSettings>& karaokeSettings)
{
    // Returns before any effect is added, so an empty list leaves the tree unchanged.
    if (phrases.empty()) {
        return 0;
    }
    EditJournal journal;
    try {
        XMLElement resources = FCPXMLQueries::firstElement(document_, "//resources");

        const std::string titleID = ensureTitleEffect(resources, templateUID, "Basic Title", journal);
        std::string customID, focusID, gradientID, shapeMaskID, colorCorrectionID;
        if (style != SubtitleTitleStyle::plain) {
            customID = ensureTitleEffect(resources, customTitleUID, "Custom", journal);
        }
        if (usesFocusBlur(style)) {
            focusID = ensureTitleEffect(resources, focusEffectUID, "Focus", journal);
        }
        const bool karaoke = style == SubtitleTitleStyle::karaokeGradient;
        if (karaoke) {
            // If the focus effect was already added above, this finds it by uid and returns the
            // same id.
            focusID = ensureTitleEffect(resources, focusEffectUID, "Focus", journal);
            gradientID = ensureTitleEffect(resources, gradientGeneratorUID, "Gradient", journal);
            shapeMaskID = ensureTitleEffect(resources, shapeMaskUID, "Shape Mask", journal);
            colorCorrectionID = ensureTitleEffect(resources, colorCorrectionUID, "Color Correction", journal);
        }

        const KaraokeGradientSettings settings = karaokeSettings.value_or(
            KaraokeGradientSettings(std::string(basicFontName), 84, 18, 10, 4, 1.6, 0.892));

        const SequenceSize size = TimelineGeometry::sequenceDimensions(document_);
        std::optional<RationalTime> frame = sequenceFrameDuration();
        if (frame && *frame <= RationalTime::zero()) {
            frame.reset(); // "0s" or a negative frame makes no grid
        }
        // Placements and spans keep pointers into this list, so it is constant and must live until
        // the dividers are written.
        const std::vector<StorylineAnchor> anchors = TimelineGeometry::storylineAnchors(document_);

        // Items already connected to a clip push the new ones above them.
        std::unordered_map<XMLElement, std::int64_t> baseLanes;
        for (const StorylineAnchor& anchor : anchors) {
            // Starting from 0 means negative lanes, which lie below the storyline, have no
            // influence, and the base lane is at least 1. Lanes that are not whole numbers are
            // skipped.
            std::int64_t highest = 0;
            for (const XMLNode& node : anchor.element.nodes("./*[@lane]")) {
                if (auto value = detail::decimalInteger(node.asElement()->attribute("lane").value_or(""))) {
                    highest = std::max(highest, *value);
                }
            }
            // The limit is tested before adding 1, so the sum cannot overflow. With a highest lane
            // of 2, a requested lane of 1 gives base 3, while a requested lane of 5 stays 5.
            std::int64_t above = highest >= kLaneLimit ? kLaneLimit : highest + 1;
            baseLanes[anchor.element] = std::min(std::max(lane, above), kLaneLimit);
        }

        // Read after the effects were added, so their ids are taken into account as well.
        std::unordered_set<std::string> usedIDs = documentIDs();
        std::int64_t styleCounter = 1;
        const double frameSeconds = frame ? frame->seconds() : 1.0 / 30.0;

        std::vector<DividerSpan> spans;
        // Maps a clip to its position in `spans`, so each clip has a single span however many
        // phrases fall on it.
        std::unordered_map<XMLElement, std::size_t> spanIndex;

        SubtitleTitleLook look{style, titleID, "Helvetica", "63"};
        if (karaoke) {
            look.font = xmlCleanText(settings.fontName);
            look.fontSize = formatNumber(settings.fontSize);
        } else if (style != SubtitleTitleStyle::plain) {
            look.font = xmlCleanText(basicFontName);
            look.fontSize = "84";
        }

        for (const SubtitlePhrase& original : phrases) {
            const SubtitlePhrase phrase = cleanPhrase(original);
            std::optional<XMLElement> gradientClip;
            XMLElement title;
            Placement placement;
            std::optional<DividerSpan> span;
            std::int64_t base = 1;
            // Everything that can fail on a time is done in this block, before the phrase touches
            // the tree. Skipping the phrase therefore leaves neither half a title nor a widened
            // span.
            try {
                std::optional<Placement> placed =
                    place(snap(phrase.start, frame), snap(phrase.end, frame), anchors, frame);
                if (!placed) {
                    continue;
                }
                placement = *placed;
                XMLElement anchorElement = placement.anchor->element;
                base = baseLanes.at(anchorElement);
                if (style != SubtitleTitleStyle::plain) {
                    auto existing = spanIndex.find(anchorElement);
                    // The widened span is only a local result here; it is stored after the title
                    // has been inserted.
                    span = widened(existing != spanIndex.end() ? std::optional(spans[existing->second])
                                                               : std::nullopt,
                                   placement, base);
                }

                // Lanes from the bottom up: the divider takes the base, a basic or focus-blur
                // title base plus 1, and with karaoke the gradient takes base plus 1 and the title
                // base plus 2. With base 3, karaoke uses 3, 4 and 5. A plain title has no divider
                // and takes the base itself.
                std::int64_t titleLane = base;
                if (style == SubtitleTitleStyle::basic || style == SubtitleTitleStyle::focusBlur) {
                    titleLane = base + 1;
                } else if (karaoke) {
                    titleLane = base + 2;
                }

                title = makeSubtitleTitle(look, titleLane, placement.offset, placement.duration, phrase.lines,
                                          nextStyleID(usedIDs, styleCounter));
                if (usesFocusBlur(style)) {
                    addFocusBlur(title, focusID, placement.duration, frame);
                }
                if (karaoke) {
                    gradientClip = makeKaraokeGradientClip(GradientClipInput{
                        .gradientID = gradientID,
                        .shapeMaskID = shapeMaskID,
                        .focusID = focusID,
                        .colorCorrectionID = colorCorrectionID,
                        .offset = placement.offset,
                        .duration = placement.duration,
                        .baseLane = base,
                        .phrase = &phrase,
                        .settings = &settings,
                        .sequenceSize = size,
                        .frame = frame,
                        .frameSeconds = frameSeconds,
                    });
                }
            } catch (const RationalTimeError&) {
                // Times without a 64-bit form: the phrase cannot be placed.
                // Nothing of it has reached the tree yet.
                continue;
            }

            XMLElement anchorElement = placement.anchor->element;
            if (gradientClip) {
                insertAnchoredTitle(*gradientClip, anchorElement, journal);
            }
            insertAnchoredTitle(title, anchorElement, journal);
            if (span) {
                // The size passed here is the index the new span gets from the push_back below. If
                // the clip is already known, its entry keeps the old index and the span there is
                // replaced by the wider one.
                auto [entry, added] = spanIndex.try_emplace(anchorElement, spans.size());
                if (added) {
                    spans.push_back(*span);
                } else {
                    spans[entry->second] = *span;
                }
            }
        }

        if (style != SubtitleTitleStyle::plain) {
            // Phrases may arrive out of time order, so the dividers are sorted by start; spans
            // with equal starts keep the order in which their clips were first used.
            std::vector<DividerSpan> ordered = spans;
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const DividerSpan& a, const DividerSpan& b) { return a.start < b.start; });
            for (const DividerSpan& span : ordered) {
                XMLElement divider = makeDivider(customID, span.lane, span.offset, span.duration);
                XMLElement anchorElement = span.anchor->element;
                insertAnchoredTitle(divider, anchorElement, journal);
            }
        }

        if (auto root = document_.rootElement()) {
            root->normalizeAdjacentTextNodes();
        }
        // One divider was written per span. The plain style collects no spans, so it returns 0.
        return static_cast<std::int64_t>(spans.size());
    } catch (...) {
        journal.rollback();
        throw;
    }
}

// Uses the offset and lane exactly as given: no snapping to frames, no search for a clip. The
// title becomes the last child of the spine itself, not a child of a storyline clip.
void FCPXMLDocument::insertBasicTitle(const TitleInsertion& insertion, std::string_view templateUID)
{
    if (insertion.duration <= RationalTime::zero()) {
        throw FCPXMLError::invalidAttribute("title", "duration");
    }
    std::optional<XMLElement> root = document_.rootElement();
    if (!root) {
        throw FCPXMLError::missingElement("fcpxml");
    }
    EditJournal journal;
    try {
        XMLElement resources = FCPXMLQueries::firstElement(document_, "//resources");
        std::string id = ensureTitleEffect(resources, templateUID, "Basic Title", journal);
        std::vector<XMLNode> spines = document_.nodes(TimelineGeometry::timelineSequences(document_) + "/spine");
        std::optional<XMLElement> spine = spines.empty() ? std::nullopt : spines.front().asElement();
        // By now the effect may already have been added; throwing inside the try block lets the
        // rollback remove it again.
        if (!spine) {
            throw FCPXMLError::missingElement("//sequence/spine");
        }

        XMLElement title = document_.createElement("title");
        title.setAttribute("ref", id);
        title.setAttribute("lane", std::to_string(insertion.lane));
        title.setAttribute("offset", insertion.offset.fcpxmlString());
        title.setAttribute("name", "Basic Title");
        title.setAttribute("duration", insertion.duration.fcpxmlString());

        // A document that already defines "ts1" gets the next free id, so no
        // two style definitions share one.
        std::unordered_set<std::string> used = documentIDs();
        std::int64_t counter = 1;
        std::string styleID = nextStyleID(used, counter);

        XMLElement text = document_.createElement("text");
        XMLElement textStyle = document_.createElement("text-style");
        textStyle.setAttribute("ref", styleID);
        textStyle.setStringValue(xmlCleanText(insertion.text));
        text.appendChild(textStyle);
        title.appendChild(text);

        XMLElement definition = document_.createElement("text-style-def");
        definition.setAttribute("id", styleID);
        XMLElement look = document_.createElement("text-style");
        look.setAttribute("font", "Helvetica");
        look.setAttribute("fontSize", "48");
        look.setAttribute("fontFace", "Regular");
        look.setAttribute("alignment", "center");
        definition.appendChild(look);
        title.appendChild(definition);

        // The title is complete before it is attached, so a failure while building it leaves only
        // the effect to undo.
        journal.append(*spine, title);
        root->normalizeAdjacentTextNodes();
    } catch (...) {
        journal.rollback();
        throw;
    }
}

std::string detail::FCPXMLDocumentAccess::ensureTitleEffect(FCPXMLDocument& document, XMLElement& resources,
                                                            std::string_view uid, std::string_view name)
{
    // This journal is never rolled back. Destroying it drops the records but not the nodes, so an
    // added effect stays in the document, and a caller that wants to undo it must do so itself.
    FCPXMLDocument::EditJournal journal;
    return document.ensureTitleEffect(resources, uid, name, journal);
}

void detail::FCPXMLDocumentAccess::insertAnchoredTitle(const XMLElement& item, XMLElement& anchor)
{
    // As above, the journal only satisfies the signature; the inserted item remains in the tree.
    FCPXMLDocument::EditJournal journal;
    FCPXMLDocument::insertAnchoredTitle(item, anchor, journal);
}

} // namespace velmora
