// Subtitle titles are Basic Titles connected to the storyline clip under each
// phrase, on the frame grid, with one text style each; styled looks add a
// Custom divider title per clip spanning its subtitles. Every insertion is
// journaled and taken out again when anything fails.

#include "VelmoraCore/TitleWriter.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <unicode/utf8.h>

#include "VelmoraCore/DecimalInteger.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/FCPXMLNumber.hpp"
#include "VelmoraCore/FCPXMLParam.hpp"
#include "VelmoraCore/FCPXMLQueries.hpp"
#include "VelmoraCore/SequenceSize.hpp"
#include "VelmoraCore/StorylineAnchor.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"
#include "VelmoraCore/TitleAnimation.hpp"
#include "VelmoraCore/TitleTiming.hpp"

namespace velmora::TitleWriter {

using platform::XMLDocument;
using platform::XMLElement;
using platform::XMLNode;

namespace {

using Anchor = StorylineAnchor;

// Leaves room for the two lanes titleLane may add: a base lane at this limit still gives base + 2
// without overflowing 64 bits. A style that stacks more items over the base needs a larger margin
// here.
constexpr std::int64_t kLaneLimit = std::numeric_limits<std::int64_t>::max() - 2;

// Phrase texts come from recognition and from the user's edits: ill-formed
// UTF-8 becomes U+FFFD and characters XML 1.0 forbids (control characters
// other than tab, line feed and carriage return, U+FFFE, U+FFFF) are dropped,
// so that no phrase makes the XML layer refuse a title.
std::string xmlCleanText(std::string_view text)
{
    // Decodes one code point at a time and copies the bytes of the permitted ones unchanged. For
    // example, the letter A, byte 01 and the letter B come out as AB, while a lone byte FF comes
    // out as the three bytes EF BF BD.
    std::string clean;
    clean.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The ICU macro works with 32-bit indexes, so the length is capped to fit them; bytes beyond
    // INT32_MAX are not read.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        // U8_NEXT moves i past the whole sequence, so the start has to be kept to copy the
        // character's bytes afterwards.
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // ICU reports an ill-formed sequence as a negative code point. Surrogates encoded in UTF-8
        // end up here too, so the range check below never has to deal with them.
        if (c < 0) {
            clean += "\xEF\xBF\xBD";
            continue;
        }
        bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                       (c >= 0x10000 && c <= 0x10FFFF);
        if (allowed) {
            clean.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return clean;
}

// Works on a copy, so the caller's phrase keeps its text. Only the lines are cleaned; the words
// and times pass through unchanged.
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
    // Points into SubtitleContext::anchors, so that vector must outlive the placement and must not
    // be resized while placements exist.
    const Anchor* anchor = nullptr;
    // Start and duration are in timeline time, unlike the offset below.
    RationalTime start;
    RationalTime duration;
    // The title's start in the anchor's own time.
    RationalTime offset;
    // False when the phrase starts outside every clip and was moved onto
    // its anchor.
    bool atItsTime = true;
};

// Placed by the timing rule; empty when the phrase cannot be placed, times
// without a 64-bit form included.
std::optional<Placement> placePhrase(const SubtitlePhrase& phrase, const std::vector<Anchor>& anchors,
                                     const std::vector<TimelineSpan>& spans, const std::optional<RationalTime>& frame)
{
    // The clip index that comes back counts in spans, and it is used on anchors below, so the two
    // vectors must have the same order and length.
    const std::optional<TitlePlacement> placed = TitleTiming::place(phrase.start, phrase.end, spans, frame);
    if (!placed) {
        return std::nullopt;
    }
    const Anchor& anchor = anchors[placed->clip];
    try {
        // Moves the title's distance from the clip's left edge into the clip's source time. With a
        // clip at 10 s on the timeline whose source starts at 3600 s, a title at 12 s gets the
        // offset 3600 + (12 - 10) = 3602 s. This arithmetic can throw, hence the try block.
        return Placement{&anchor, placed->start, placed->duration, anchor.sourceStart + (placed->start - anchor.timelineStart),
                         placed->atItsTime};
    } catch (const RationalTimeError&) {
        return std::nullopt;
    }
}

// The time the titles of one call cover on each anchor. All of an anchor's
// new titles share one lane, so two that overlap here would hide each other.
class CoveredSpans {
public:
    // Adds the placement's span and fuses it with every span it overlaps or touches, which keeps
    // the stored spans disjoint as covers requires. With 0-2 and 5-6 stored, covering 2-5 starts
    // from the span at 0, absorbs both and leaves the single span 0-6.
    void cover(const Placement& placement)
    {
        std::map<RationalTime, RationalTime>& spans = spans_[placement.anchor];
        RationalTime start = placement.start;
        RationalTime end = placement.start + placement.duration;
        auto next = spans.upper_bound(start);
        // upper_bound finds the first span that starts after the new one. The span before it may
        // still reach into the new one, or end exactly where it starts, and then merging has to
        // begin there.
        if (next != spans.begin() && std::prev(next)->second >= start) {
            --next;
        }
        // The end grows as spans are absorbed. Since the map is sorted and its spans are disjoint,
        // the loop can stop at the first span that starts beyond the end.
        while (next != spans.end() && next->first <= end) {
            start = std::min(start, next->first);
            end = std::max(end, next->second);
            next = spans.erase(next);
        }
        spans.emplace(start, end);
    }

    // True when the placement shares some time with a span of its own anchor; titles on other
    // anchors are not compared. Touching is not sharing: with 0-6 stored, a placement of 6-7 is
    // not covered, because 6 is not greater than 6.
    [[nodiscard]] bool covers(const Placement& placement) const
    {
        const auto found = spans_.find(placement.anchor);
        if (found == spans_.end()) {
            return false;
        }
        // The spans are disjoint, so the last one starting before the
        // placement's end reaches furthest.
        const RationalTime end = placement.start + placement.duration;
        // lower_bound skips a span that starts exactly at the placement's end, since that one only
        // touches it. If nothing starts earlier, there is nothing to overlap.
        auto before = found->second.lower_bound(end);
        return before != found->second.begin() && std::prev(before)->second > placement.start;
    }

private:
    // Disjoint spans per anchor, start to end.
    std::unordered_map<const Anchor*, std::map<RationalTime, RationalTime>> spans_;
};

// The Custom title spanning every title of one clip.
struct DividerSpan {
    const Anchor* anchor = nullptr;
    // Start and end are timeline times and are what gets widened; offset and duration are derived
    // from them and are what gets written.
    RationalTime start;
    RationalTime end;
    std::int64_t lane = 1;
    RationalTime offset;
    RationalTime duration;
};

// Returns the existing span stretched to include the placement, or a new one of the placement's
// size. Gaps are included: 10-12 widened by 13-15 becomes 10-15 with a duration of 5 s. The result
// is a separate value, so the recorded span stays as it was until DividerSpans::record is called.
DividerSpan widened(const std::optional<DividerSpan>& existing, const Placement& placement, std::int64_t lane)
{
    RationalTime end = placement.start + placement.duration;
    DividerSpan span = existing.value_or(DividerSpan{placement.anchor, placement.start, end, lane, {}, {}});
    span.start = std::min(span.start, placement.start);
    span.end = std::max(span.end, end);
    // Recomputed on each widening, because an earlier start moves the offset as well as the
    // duration. The conversion is the one placePhrase uses for titles, so divider and title share
    // the anchor's time base. It may throw RationalTimeError.
    span.offset = span.anchor->sourceStart + (span.start - span.anchor->timelineStart);
    span.duration = span.end - span.start;
    return span;
}

// The divider spans of one call, one per anchor, in the order their anchors
// first received a title.
class DividerSpans {
public:
    // Hands out a copy, so a caller can widen it and drop the result if the phrase fails.
    [[nodiscard]] std::optional<DividerSpan> find(const XMLElement& anchor) const
    {
        auto found = index_.find(anchor);
        return found != index_.end() ? std::optional(spans_[found->second]) : std::nullopt;
    }

    void record(const XMLElement& anchor, const DividerSpan& span)
    {
        // The size before the push is the index the new span will have. For a known anchor
        // try_emplace changes nothing, and the span is replaced in place, which preserves the
        // order of first arrival.
        auto [entry, added] = index_.try_emplace(anchor, spans_.size());
        if (added) {
            spans_.push_back(span);
        } else {
            spans_[entry->second] = span;
        }
    }

    [[nodiscard]] std::size_t size() const noexcept { return spans_.size(); }

    // Earliest start first; equal starts keep their order.
    [[nodiscard]] std::vector<DividerSpan> byStart() const
    {
        std::vector<DividerSpan> ordered = spans_;
        // Stability matters for equal starts: without it their order, and so the order of the
        // inserted elements, could differ between library implementations.
        std::stable_sort(ordered.begin(), ordered.end(), [](const DividerSpan& a, const DividerSpan& b) { return a.start < b.start; });
        return ordered;
    }

private:
    std::vector<DividerSpan> spans_;
    std::unordered_map<XMLElement, std::size_t> index_;
};

// Every id attribute anywhere in the document.
std::unordered_set<std::string> documentIDs(const XMLDocument& document)
{
    std::unordered_set<std::string> ids;
    // The query covers every element, not just resources, because text style ids and effect ids
    // are both checked against this set.
    for (const XMLNode& attribute : document.nodes("//@id")) {
        ids.insert(attribute.stringValue());
    }
    return ids;
}

// Text style ids "ts1", "ts2"... that no element of the document uses yet.
class StyleIDs {
public:
    // Takes one snapshot of the ids in the document. Ids handed out later are added to the set by
    // next, so they stay distinct even while their titles are still detached.
    explicit StyleIDs(const XMLDocument& document) : used_(documentIDs(document)) {}

    // The first id from the counter on that is not used; it counts as used from then on.
    std::string next()
    {
        // With ts1 and ts3 in the document, the first call returns ts2 and the second ts4. The
        // counter stays on the id it returned; the following call finds that id used and steps on.
        auto styleID = [](std::int64_t number) { return std::string("ts").append(std::to_string(number)); };
        std::string id = styleID(counter_);
        while (used_.contains(id)) {
            ++counter_;
            id = styleID(counter_);
        }
        used_.insert(id);
        return id;
    }

private:
    std::unordered_set<std::string> used_;
    std::int64_t counter_ = 1;
};

// The attributes of a text style, in the order they are written.
using TextFormat = std::vector<std::pair<std::string_view, std::string_view>>;

// The title's text in one text style, then the definition of that style.
void appendStyledText(XMLDocument& document, XMLElement& title, std::string_view text, const std::string& styleID, const TextFormat& format)
{
    // The ref here and the id of the definition below must be the same string, as that is what
    // ties the text to its look. Callers append their parameters before calling, which puts text
    // and definition after them.
    XMLElement textElement = document.createElement("text");
    XMLElement textStyle = document.createElement("text-style");
    textStyle.setAttribute("ref", styleID);
    textStyle.setStringValue(text);
    textElement.appendChild(textStyle);
    title.appendChild(textElement);

    XMLElement definition = document.createElement("text-style-def");
    definition.setAttribute("id", styleID);
    XMLElement look = document.createElement("text-style");
    // Attributes are set in list order. The list holds views, so the strings behind it must live
    // until this loop is done.
    for (const auto& [name, value] : format) {
        look.setAttribute(name, value);
    }
    definition.appendChild(look);
    title.appendChild(definition);
}

// How the subtitle titles of one call look.
struct SubtitleTitleLook {
    SubtitleTitleStyle style = SubtitleTitleStyle::plain;
    std::string templateID;
    // Owned strings, because the title's TextFormat keeps views of them while a title is being
    // built.
    std::string font;
    std::string fontSize;
};

SubtitleTitleLook lookFor(SubtitleTitleStyle style, const std::string& templateID, std::string_view basicFontName,
                          const KaraokeGradientSettings& settings)
{
    // The plain style keeps these defaults and ignores the requested font name. Karaoke takes font
    // and size from its settings; the other styles take the requested font at size 84.
    SubtitleTitleLook look{style, templateID, "Helvetica", "63"};
    if (style == SubtitleTitleStyle::karaokeGradient) {
        // Font names end up in an XML attribute, so they go through the same cleaning as phrase
        // texts.
        look.font = xmlCleanText(settings.fontName);
        look.fontSize = FCPXMLNumber::format(settings.fontSize);
    } else if (style != SubtitleTitleStyle::plain) {
        look.font = xmlCleanText(basicFontName);
        look.fontSize = "84";
    }
    return look;
}

// A subtitle title with its template parameters, the phrase's text and its
// text style.
XMLElement makeSubtitleTitle(XMLDocument& document, const SubtitleTitleLook& look, std::int64_t lane, const RationalTime& offset,
                             const RationalTime& duration, const SubtitlePhrase& phrase, const std::string& styleID)
{
    // Every style but plain gets the extra position, blur and colour parameters and the shadow;
    // the parameters and the text are appended in the order they should stand in the title.
    const bool styled = look.style != SubtitleTitleStyle::plain;
    XMLElement title = document.createElement("title");
    title.setAttribute("ref", look.templateID);
    title.setAttribute("lane", std::to_string(lane));
    title.setAttribute("offset", offset.fcpxmlString());
    // A phrase without lines still needs a name. Only the first line is used, so a two-line phrase
    // is named after its upper line.
    std::string firstLine = phrase.lines.empty() ? "Субтитр" : phrase.lines.front();
    title.setAttribute("name", firstLine + " - Basic Title");
    // The title's own time begins at 3600 s, and the keyframes TitleAnimation adds are counted
    // from there. Changing this start means changing them as well.
    title.setAttribute("start", "3600s");
    title.setAttribute("duration", duration.fcpxmlString());

    auto param = [&document, &title](std::string_view name, std::string_view key, std::string_view value) {
        title.appendChild(FCPXMLParam::make(document, name, key, value));
    };
    if (styled) {
        param("Position", "9999/999166631/999166633/1/100/101", "0 -300");
    }
    param("Flatten", "9999/999166631/999166633/2/351", "1");
    param("Alignment", "9999/999166631/999166633/2/354/999169573/401", "1 (Center)");
    if (styled) {
        param("Wrap Mode", "9999/999166631/999166633/5/999166635/21/25/5", "1 (Repeat)");
        param("Blur", "9999/999166631/999166633/5/999166635/21/75", "9.07 9.07");
        param("Color", "9999/999166631/999166633/5/999166635/38/40", "1.00312 0.985382 0.981567");
        param("Wrap Mode", "9999/999166631/999166633/5/999166635/38/42/5", "1 (Repeat)");
        param("Radius", "9999/999166631/999166633/5/999166635/38/45", "1");
        param("Blur", "9999/999166631/999166633/5/999166635/38/77", "2.06 2.06");
    }

    // The font entries are views into look, which must therefore outlive the format; here it
    // belongs to the caller's context.
    TextFormat format = {{"font", look.font}, {"fontSize", look.fontSize}, {"fontFace", "Regular"}, {"fontColor", "1 1 1 1"}};
    if (styled) {
        // Added before the alignment so that the shadow attributes are written between the font
        // attributes and the alignment.
        format.insert(format.end(), {{"shadowColor", "0 0 0 0.75"}, {"shadowOffset", "5 315"}, {"shadowBlurRadius", "18.14"}});
    }
    format.emplace_back("alignment", "center");
    appendStyledText(document, title, phrase.text(), styleID, format);
    return title;
}

// A text-less Custom title spanning one clip's subtitles.
XMLElement makeDivider(XMLDocument& document, std::string_view customID, const DividerSpan& span)
{
    XMLElement divider = document.createElement("title");
    divider.setAttribute("ref", customID);
    // The base lane itself, which puts the divider below the titles and, for karaoke, below the
    // gradient clips of the same anchor.
    divider.setAttribute("lane", std::to_string(span.lane));
    divider.setAttribute("offset", span.offset.fcpxmlString());
    divider.setAttribute("name", "Custom");
    divider.setAttribute("start", "3600s");
    divider.setAttribute("duration", span.duration.fcpxmlString());
    divider.appendChild(FCPXMLParam::make(document, "Alignment", "9999/10199/10201/2/354/1002961760/401", "1 (Center)"));
    divider.appendChild(FCPXMLParam::make(document, "Out Sequencing", "9999/10199/10201/4/10233/201/202", "0 (To)"));
    // An empty text element with no style reference, so the divider uses no text style id.
    divider.appendChild(document.createElement("text"));
    return divider;
}

// The effect resources of one call's style; empty where the style uses none.
struct EffectIDs {
    std::string title, custom, focus, gradient, shapeMask, colorCorrection;
};

EffectIDs ensureEffects(XMLDocument& document, XMLElement& resources, std::string_view templateUID, SubtitleTitleStyle style,
                        EditJournal& journal)
{
    // Each call searches the document as the previous call left it, so effects added one after
    // another get different ids.
    EffectIDs ids;
    ids.title = ensureTitleEffect(document, resources, templateUID, "Basic Title", journal);
    if (style != SubtitleTitleStyle::plain) {
        ids.custom = ensureTitleEffect(document, resources, FCPXMLDocument::customTitleUID, "Custom", journal);
    }
    if (usesFocusBlur(style)) {
        ids.focus = ensureTitleEffect(document, resources, FCPXMLDocument::focusEffectUID, "Focus", journal);
    }
    if (style == SubtitleTitleStyle::karaokeGradient) {
        // The karaoke clip needs the Focus id whatever usesFocusBlur answers. If the effect was
        // just added above, this call finds it by its uid and returns the same id instead of
        // adding a second one.
        ids.focus = ensureTitleEffect(document, resources, FCPXMLDocument::focusEffectUID, "Focus", journal);
        ids.gradient = ensureTitleEffect(document, resources, FCPXMLDocument::gradientGeneratorUID, "Gradient", journal);
        ids.shapeMask = ensureTitleEffect(document, resources, FCPXMLDocument::shapeMaskUID, "Shape Mask", journal);
        ids.colorCorrection = ensureTitleEffect(document, resources, FCPXMLDocument::colorCorrectionUID, "Color Correction", journal);
    }
    return ids;
}

// The lowest lane of each anchor's new items: the requested one, or above
// the items already connected to it.
std::unordered_map<XMLElement, std::int64_t> baseLanes(const std::vector<StorylineAnchor>& anchors, std::int64_t lane)
{
    // Must run before any title of the call is inserted; otherwise the new titles would count as
    // existing items and push the base up. With items on lanes 1 and 3, a requested lane 2 becomes
    // 4, while a requested lane 6 stays 6.
    std::unordered_map<XMLElement, std::int64_t> lanes;
    for (const StorylineAnchor& anchor : anchors) {
        // Starting from 0 means items on negative lanes do not count and the base is at least 1,
        // even when lane 0 is requested on an empty clip.
        std::int64_t highest = 0;
        // Looks at direct children only. A lane that does not parse as a decimal integer is
        // skipped.
        for (const XMLNode& node : anchor.element.nodes("./*[@lane]")) {
            if (auto value = detail::decimalInteger(node.asElement()->attribute("lane").value_or(""))) {
                highest = std::max(highest, *value);
            }
        }
        // Compared before adding one, so a huge lane in the document cannot overflow. The result
        // is capped again below because the requested lane may be too large as well.
        std::int64_t above = highest >= kLaneLimit ? kLaneLimit : highest + 1;
        lanes[anchor.element] = std::min(std::max(lane, above), kLaneLimit);
    }
    return lanes;
}

// The subtitle title goes above its clip's divider, and for karaoke above
// its gradient clip too.
std::int64_t titleLane(SubtitleTitleStyle style, std::int64_t base)
{
    // With base 4, the basic and focus-blur styles put the divider on 4 and the title on 5;
    // karaoke puts the divider on 4, the gradient clip on 5 and the title on 6. Plain has no
    // divider, so its title takes the base. The largest step must fit the margin in kLaneLimit.
    if (style == SubtitleTitleStyle::basic || style == SubtitleTitleStyle::focusBlur) {
        return base + 1;
    }
    if (style == SubtitleTitleStyle::karaokeGradient) {
        return base + 2;
    }
    return base;
}

// What every phrase of one call shares.
struct SubtitleContext {
    SubtitleTitleStyle style;
    EffectIDs effects;
    SubtitleTitleLook look;
    KaraokeGradientSettings settings;
    SequenceSize size;
    // Empty without a positive frame duration.
    std::optional<RationalTime> frame;
    // Placements and divider spans keep pointers to these elements, so the vector must stay
    // untouched once the first phrase has been placed.
    std::vector<StorylineAnchor> anchors;
    // The anchors' places on the timeline, index for index.
    std::vector<TimelineSpan> spans;
    // Has an entry for each anchor above, which is why makePhraseItems can look lanes up with
    // at().
    std::unordered_map<XMLElement, std::int64_t> baseLanes;
};

SubtitleContext makeContext(XMLDocument& document, XMLElement& resources, std::string_view templateUID, std::int64_t lane,
                            SubtitleTitleStyle style, std::string_view basicFontName,
                            const std::optional<KaraokeGradientSettings>& karaokeSettings, EditJournal& journal)
{
    // Adds the missing effects to the document, through the journal. If a later step in here
    // throws, the caller's rollback removes them.
    EffectIDs effects = ensureEffects(document, resources, templateUID, style, journal);
    // The fallback is built for every style, but only the karaoke style reads it.
    KaraokeGradientSettings settings =
        karaokeSettings.value_or(KaraokeGradientSettings(std::string(basicFontName), 84, 18, 10, 4, 1.6, 0.892));
    SequenceSize size = TimelineGeometry::sequenceDimensions(document);
    std::optional<RationalTime> frame = TimelineGeometry::sequenceFrameDuration(document);
    if (frame && *frame <= RationalTime::zero()) {
        frame.reset(); // "0s" or a negative frame makes no grid
    }
    std::vector<StorylineAnchor> anchors = TimelineGeometry::storylineAnchors(document);
    // Read while the anchors carry just the items they had before this call.
    std::unordered_map<XMLElement, std::int64_t> lanes = baseLanes(anchors, lane);
    std::vector<TimelineSpan> spans;
    spans.reserve(anchors.size());
    for (const StorylineAnchor& anchor : anchors) {
        // One span per anchor in the same order, since TitleTiming::place answers with an index
        // that is used on both.
        spans.push_back({anchor.timelineStart, anchor.timelineEnd});
    }
    // Copies effects.title, so it has to come before effects is moved into the context.
    SubtitleTitleLook look = lookFor(style, effects.title, basicFontName, settings);
    return SubtitleContext{
        .style = style,
        .effects = std::move(effects),
        .look = std::move(look),
        .settings = std::move(settings),
        .size = size,
        .frame = frame,
        .anchors = std::move(anchors),
        .spans = std::move(spans),
        .baseLanes = std::move(lanes),
    };
}

// What one phrase adds, none of it in the tree yet.
struct PhraseItems {
    // All items of a phrase are built detached and returned together. A failure in the middle then
    // leaves neither the tree nor the recorded divider spans half changed.
    Placement placement;
    XMLElement title;
    std::optional<XMLElement> gradientClip;
    // Its clip's divider span, widened to take the title in.
    std::optional<DividerSpan> span;
};

// Throws RationalTimeError for times that have no 64-bit form.
PhraseItems makePhraseItems(XMLDocument& document, const SubtitleContext& context, const SubtitlePhrase& phrase, const Placement& placement,
                            const DividerSpans& spans, StyleIDs& styleIDs)
{
    const std::optional<RationalTime>& frame = context.frame;
    PhraseItems items;
    items.placement = placement;
    XMLElement anchorElement = placement.anchor->element;
    const std::int64_t base = context.baseLanes.at(anchorElement);
    if (context.style != SubtitleTitleStyle::plain) {
        // Only a proposal: the caller records it once the title is in the tree, so a phrase that
        // fails does not stretch the divider.
        items.span = widened(spans.find(anchorElement), placement, base);
    }
    // The style id is taken before the title is built and is not given back if building fails, so
    // the numbering can have gaps.
    items.title = makeSubtitleTitle(document, context.look, titleLane(context.style, base), placement.offset, placement.duration, phrase,
                                    styleIDs.next());
    if (usesFocusBlur(context.style)) {
        TitleAnimation::addFocusBlur(document, items.title, context.effects.focus, placement.duration, frame);
    }
    if (context.style == SubtitleTitleStyle::karaokeGradient) {
        // Phrase and settings are passed as pointers; both belong to the caller and live through
        // this call. The clip gets the title's offset and duration, so the two cover the same
        // time.
        items.gradientClip = TitleAnimation::makeKaraokeGradientClip(document, TitleAnimation::GradientClipInput{
                                                                                   .gradientID = context.effects.gradient,
                                                                                   .shapeMaskID = context.effects.shapeMask,
                                                                                   .focusID = context.effects.focus,
                                                                                   .colorCorrectionID = context.effects.colorCorrection,
                                                                                   .offset = placement.offset,
                                                                                   .duration = placement.duration,
                                                                                   .baseLane = base,
                                                                                   .phrase = &phrase,
                                                                                   .settings = &context.settings,
                                                                                   .sequenceSize = context.size,
                                                                                   .frame = frame,
                                                                                   .frameSeconds = frame ? frame->seconds() : 1.0 / 30.0,
                                                                               });
    }
    return items;
}

void insertDividers(XMLDocument& document, std::string_view customID, const DividerSpans& spans, EditJournal& journal)
{
    // Runs after all phrases, when each span has its final extent. Spans come only from phrases
    // whose titles were inserted, so a clip without a new title gets no divider.
    for (const DividerSpan& span : spans.byStart()) {
        XMLElement divider = makeDivider(document, customID, span);
        XMLElement anchorElement = span.anchor->element;
        insertAnchoredTitle(divider, anchorElement, journal);
    }
}

} // namespace

// Reuses the first effect under resources with this uid, whatever its name, and otherwise adds
// one. The new effect goes through the journal, so a failed call leaves no stray resource behind.
std::string ensureTitleEffect(XMLDocument& document, XMLElement& resources, std::string_view uid, std::string_view name,
                              EditJournal& journal)
{
    for (const XMLElement& child : resources.childElements()) {
        if (child.name() == "effect" && child.attribute("uid") == uid) {
            if (auto id = child.attribute("id")) {
                return *id;
            }
            // The first match has no id to refer to, so the search ends and a new effect is made
            // below.
            break;
        }
    }
    // Ids are unique across the whole document, not only among resources.
    std::unordered_set<std::string> used = documentIDs(document);
    std::string id;
    // Takes the lowest free number: with r1 and r3 in use, the new id is r2. The set is finite, so
    // the loop ends.
    for (std::int64_t k = 1;; ++k) {
        id = std::to_string(k);
        id.insert(id.begin(), 'r');
        if (!used.contains(id)) {
            break;
        }
    }
    XMLElement effect = document.createElement("effect");
    effect.setAttribute("id", id);
    effect.setAttribute("name", name);
    effect.setAttribute("uid", uid);
    journal.append(resources, effect);
    return id;
}

// Places the item before the first trailing child of the anchor, or last when there is none.
// FCPXML fixes the order of a clip's children, and connected items must precede markers, filters
// and metadata.
void insertAnchoredTitle(const XMLElement& item, XMLElement& anchor, EditJournal& journal)
{
    static const std::unordered_set<std::string> trailing = {
        "marker",       "chapter-marker",    "rating",       "keyword",  "analysis-marker", "audio-channel-source", "audio-role-source",
        "filter-video", "filter-video-mask", "filter-audio", "metadata",
    };
    // The list includes text nodes, and the index given to the journal counts them too. For a
    // video, a text node and a marker, the item goes in at index 2. The list is read anew for each
    // item, because earlier insertions shift the indexes.
    std::vector<XMLNode> children = anchor.children();
    for (std::size_t index = 0; index < children.size(); ++index) {
        if (children[index].isElement() && trailing.contains(children[index].name())) {
            journal.insert(anchor, item, index);
            return;
        }
    }
    journal.append(anchor, item);
}

// Works in two passes: the first places every phrase and notes the time taken by those at their
// own time, the second builds and inserts the titles. The dividers follow at the end.
SubtitleInsertionResult insertSubtitles(XMLDocument& document, const std::vector<SubtitlePhrase>& phrases, std::string_view templateUID,
                                        std::int64_t lane, SubtitleTitleStyle style, std::string_view basicFontName,
                                        const std::optional<KaraokeGradientSettings>& karaokeSettings)
{
    // Returns before anything is touched, so an empty list does not add effect resources either.
    if (phrases.empty()) {
        return {};
    }
    // Declared outside the try block so that the handler can still reach it.
    EditJournal journal;
    try {
        XMLElement resources = FCPXMLQueries::firstElement(document, "//resources");
        const SubtitleContext context = makeContext(document, resources, templateUID, lane, style, basicFontName, karaokeSettings, journal);
        StyleIDs styleIDs(document);
        DividerSpans spans;
        SubtitleInsertionResult result;
        // One entry per phrase, empty ones included, so that the second pass can use the same
        // index for both lists.
        std::vector<std::optional<Placement>> placements;
        placements.reserve(phrases.size());
        // Phrases at their own time come first: a moved one only takes a
        // frame that none of them shows.
        CoveredSpans covered;
        for (const SubtitlePhrase& phrase : phrases) {
            placements.push_back(placePhrase(phrase, context.anchors, context.spans, context.frame));
            if (placements.back() && placements.back()->atItsTime) {
                covered.cover(*placements.back());
            }
        }
        for (std::size_t index = 0; index < phrases.size(); ++index) {
            const std::optional<Placement>& placement = placements[index];
            // Unplaced counts phrases that are not at their own time; omitted counts those that
            // get no title. With one phrase on time, one moved to a free frame and one that cannot
            // be placed, unplaced is 2 and omitted is 1.
            if (!placement || !placement->atItsTime) {
                ++result.unplacedPhraseCount;
            }
            if (!placement) {
                ++result.omittedPhraseCount;
                continue;
            }
            if (!placement->atItsTime) {
                if (covered.covers(*placement)) {
                    ++result.omittedPhraseCount;
                    continue;
                }
                // Registered so that a later moved phrase cannot land on the same frames; among
                // moved phrases the earlier one in the list wins.
                covered.cover(*placement);
            }
            const SubtitlePhrase phrase = cleanPhrase(phrases[index]);
            std::optional<PhraseItems> items;
            // Caught here so that one phrase with impossible times is skipped. Any other exception
            // reaches the outer handler and undoes the whole call.
            try {
                items = makePhraseItems(document, context, phrase, *placement, spans, styleIDs);
            } catch (const RationalTimeError&) {
                // Times without a 64-bit form: the phrase cannot be placed.
                // Nothing of it has reached the tree yet.
                if (placement->atItsTime) {
                    // A moved phrase was already counted as unplaced above, so only one at its own
                    // time is added here.
                    ++result.unplacedPhraseCount;
                }
                ++result.omittedPhraseCount;
                continue;
            }
            XMLElement anchorElement = items->placement.anchor->element;
            if (items->gradientClip) {
                insertAnchoredTitle(*items->gradientClip, anchorElement, journal);
            }
            insertAnchoredTitle(items->title, anchorElement, journal);
            if (items->span) {
                // Recorded after the insertion, so the next phrase on this clip widens a span that
                // matches titles already in the tree.
                spans.record(anchorElement, *items->span);
            }
        }
        if (style != SubtitleTitleStyle::plain) {
            insertDividers(document, context.effects.custom, spans, journal);
        }
        if (auto root = document.rootElement()) {
            root->normalizeAdjacentTextNodes();
        }
        // One divider per anchor that received a title; the plain style records no spans, so its
        // count is 0.
        result.dividerCount = static_cast<std::int64_t>(spans.size());
        return result;
    } catch (...) {
        // Takes back every journaled insertion, the effect resources included, and lets the caller
        // see the original exception.
        journal.rollback();
        throw;
    }
}

void insertBasicTitle(XMLDocument& document, const TitleInsertion& insertion, std::string_view templateUID)
{
    // This check and the root check come before the first edit, so they can throw without a
    // rollback.
    if (insertion.duration <= RationalTime::zero()) {
        throw FCPXMLError::invalidAttribute("title", "duration");
    }
    std::optional<XMLElement> root = document.rootElement();
    if (!root) {
        throw FCPXMLError::missingElement("fcpxml");
    }
    EditJournal journal;
    try {
        XMLElement resources = FCPXMLQueries::firstElement(document, "//resources");
        std::string id = ensureTitleEffect(document, resources, templateUID, "Basic Title", journal);
        // Uses the first spine the query finds. If there is none, the exception below is thrown
        // inside the try block, and an effect added just above is removed again.
        std::vector<XMLNode> spines = document.nodes(TimelineGeometry::timelineSequences(document) + "/spine");
        std::optional<XMLElement> spine = spines.empty() ? std::nullopt : spines.front().asElement();
        if (!spine) {
            throw FCPXMLError::missingElement("//sequence/spine");
        }

        XMLElement title = document.createElement("title");
        title.setAttribute("ref", id);
        title.setAttribute("lane", std::to_string(insertion.lane));
        title.setAttribute("offset", insertion.offset.fcpxmlString());
        title.setAttribute("name", "Basic Title");
        title.setAttribute("duration", insertion.duration.fcpxmlString());
        // A document that already defines "ts1" gets the next free id, so no
        // two style definitions share one.
        appendStyledText(document, title, xmlCleanText(insertion.text), StyleIDs(document).next(),
                         {{"font", "Helvetica"}, {"fontSize", "48"}, {"fontFace", "Regular"}, {"alignment", "center"}});

        // The title is completed while detached and then added in one journaled step, after the
        // spine's existing children.
        journal.append(*spine, title);
        root->normalizeAdjacentTextNodes();
    } catch (...) {
        journal.rollback();
        throw;
    }
}

} // namespace velmora::TitleWriter
