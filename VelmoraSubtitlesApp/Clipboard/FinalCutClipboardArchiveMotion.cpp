// Edits of the Motion documents inside the archive: a title's text, font and
// size, and the keyframes of a karaoke gradient.
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "VelmoraCore/FCPXMLNumber.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"
#include "VelmoraCore/RationalTime.hpp"
#include "VelmoraSubtitlesApp/Clipboard/ClipboardSupport.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"

namespace velmora::app::FinalCutClipboardArchive {

namespace {

using detail::invalidInnerArchive;

constexpr std::string_view kTextOpen = "<text>";
constexpr std::string_view kTextClose = "</text>";
constexpr std::string_view kFontOpen = "<font>";
constexpr std::string_view kFontClose = "</font>";

// The leading "//" matches at any depth and may select several curves; replaceCurve edits the
// first one and fails when there is none.
constexpr const char* kPositionX = "//parameter[@name='Transform']/parameter[@name='Position']/parameter[@name='X']/curve";
constexpr const char* kPositionY = "//parameter[@name='Transform']/parameter[@name='Position']/parameter[@name='Y']/curve";
constexpr const char* kScaleX = "//parameter[@name='Transform']/parameter[@name='Scale (All)']/parameter[@name='Scale X']/curve";
constexpr const char* kScaleY = "//parameter[@name='Transform']/parameter[@name='Scale (All)']/parameter[@name='Scale Y']/curve";
constexpr const char* kAmount = "//parameter[@name='Amount']/curve";
constexpr const char* kOpacity = "//parameter[@name='Compositing']/parameter[@name='Opacity']/curve";

// Element content: "&" first, so that the other replacements are not escaped twice.
std::string escapedForXML(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        default: result += c;
        }
    }
    return result;
}

// Half-open byte range in a document's text. It holds only until an edit at or before it changes
// the text's length.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// The first "<open>...</close>" (shortest content) from `from` on.
std::optional<Span> elementSpan(const std::string& text, std::string_view open, std::string_view close, std::size_t from = 0)
{
    const std::size_t begin = text.find(open, from);
    if (begin == std::string::npos) {
        return std::nullopt;
    }
    // Searching past the opening tag keeps the content to the shortest match. In "a<text>b</text>"
    // the tag begins at 1 and the closing tag at 8, so the span is 1 to 15. An unclosed tag counts
    // as no element.
    const std::size_t closing = text.find(close, begin + open.size());
    if (closing == std::string::npos) {
        return std::nullopt;
    }
    return Span{begin, closing + close.size()};
}

void replaceEveryFont(std::string& document, const std::string& element)
{
    std::size_t from = 0;
    while (auto span = elementSpan(document, kFontOpen, kFontClose, from)) {
        document.replace(span->begin, span->end - span->begin, element);
        // Resume after the inserted element: it contains a font tag itself, so searching again
        // from its start would find it forever.
        from = span->begin + element.size();
    }
}

// Sets the value of every "Size" parameter; the pattern needs backtracking
// (the last value attribute of the tag), hence ICU.
void replaceEverySize(std::string& document, const std::string& value)
{
    UErrorCode status = U_ZERO_ERROR;
    // Compiled once and shared by later calls. The status is local to one call, so after a failed
    // first compile only the null pattern tells later calls about it; both are tested for that
    // reason.
    static const std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(R"((<parameter name="Size"[^>]*\bvalue=")[^"]*)"), 0, status));
    if (U_FAILURE(status) || !pattern) {
        invalidInnerArchive();
    }
    // The UText reads the string's own buffer without copying it, so the document must stay
    // unchanged until matching is finished. This is why the spans are gathered first and replaced
    // afterwards.
    UText* text = utext_openUTF8(nullptr, document.data(), static_cast<std::int64_t>(document.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> ownedText(text, &utext_close);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status) || !matcher) {
        invalidInnerArchive();
    }
    matcher->reset(text);
    // Native indices of a UTF-8 text are byte offsets.
    std::vector<Span> values;
    while (matcher->find(status) && U_SUCCESS(status)) {
        values.push_back(Span{static_cast<std::size_t>(matcher->end64(1, status)), static_cast<std::size_t>(matcher->end64(status))});
    }
    if (U_FAILURE(status)) {
        invalidInnerArchive();
    }
    // Going from last to first keeps the remaining offsets valid, since a new value of another
    // length shifts only the text behind it.
    for (auto span = values.rbegin(); span != values.rend(); ++span) {
        document.replace(span->begin, span->end - span->begin, value);
    }
}

// The dictionaries of the effect chain's "effectValues" list.
const platform::PropertyListArray& effectValues(const Value* effectStack, const Objects& objects)
{
    // Each step tolerates a null from the one before, so a break anywhere in the chain ends in the
    // single check below. The returned reference points into the object table and must not outlive
    // changes to it.
    const Dictionary* stack = referencedDictionary(effectStack, objects);
    const Dictionary* effect = stack == nullptr ? nullptr : referencedDictionary(stack->find("customEffect"), objects);
    const Dictionary* values = effect == nullptr ? nullptr : referencedDictionary(effect->find("effectValues"), objects);
    const Value* items = values == nullptr ? nullptr : values->find("NS.objects");
    const auto* array = items == nullptr ? nullptr : items->as<platform::PropertyListArray>();
    if (array == nullptr) {
        invalidInnerArchive();
    }
    return *array;
}

// Owns a copy of the text, so it stays usable while the table is edited; the index says where the
// result is to be written back.
struct TitleDocument {
    std::size_t index;
    std::string text;
    Span textElement;
};

TitleDocument titleDocument(const Value* effectStack, const Objects& objects)
{
    for (const Value& item : effectValues(effectStack, objects)) {
        const Dictionary* entry = referencedDictionary(&item, objects);
        const auto data = entry == nullptr ? std::nullopt : uidIndex(entry->find("data"));
        // Entries without a usable data reference are passed over, as are those whose data is not
        // UTF-8 or has no text element. The first entry that qualifies is the title, so order in
        // the list matters.
        if (!data || *data >= objects.size()) {
            continue;
        }
        if (auto text = detail::utf8Text(objects[*data])) {
            if (auto span = elementSpan(*text, kTextOpen, kTextClose)) {
                return TitleDocument{static_cast<std::size_t>(*data), std::move(*text), *span};
            }
        }
    }
    invalidInnerArchive();
}

platform::XMLDocument parsedMotionDocument(const std::string& text)
{
    // Parser errors become the archive's own error, so callers have one failure type to handle.
    try {
        return platform::XMLDocument::parse(text);
    } catch (const platform::XMLError&) {
        invalidInnerArchive();
    }
}

// The member pointer selects which coordinate becomes the value, letting one list of states feed
// the four Transform curves with identical times.
std::vector<CurvePoint> statePoints(const std::vector<KaraokeGradientAnimationState>& states, double KaraokeGradientAnimationState::*field)
{
    std::vector<CurvePoint> points;
    points.reserve(states.size());
    for (const auto& state : states) {
        points.push_back(CurvePoint{state.time, state.*field});
    }
    return points;
}

// Fade times of a gradient: the clip's length (at least one frame) and the
// fade-in and fade-out snapped to whole frames.
struct Fade {
    double length;
    double in;
    double out;
};

Fade fadeOf(const SubtitleDraft& draft, double frameDuration)
{
    // An end before the start counts as an empty clip, which is then stretched to one frame.
    const double clip = std::max(draft.end - draft.start, 0.0);
    const double length = clip >= frameDuration ? clip : frameDuration;
    // The floor keeps the division below away from a zero or negative frame duration.
    const double quantum = frameDuration > 0.001 ? frameDuration : 0.001;
    auto snapped = [quantum](double t) { return std::max(std::round(t / quantum) * quantum, 0.0); };
    // The fades are capped by the length before snapping. At 1/24 s per frame and a long clip, 0.1
    // s is 2.4 frames and 1/15 s is 1.6 frames, so both become 2 frames, about 0.0833 s.
    return Fade{length, snapped(std::min(length, 0.1)), snapped(std::min(length, 1.0 / 15.0))};
}

// Edits one gradient document by the first rule that fits it; true when it
// carried the Transform parameter.
bool animateGradientDocument(Objects& objects, std::size_t index, const std::string& text,
                             const std::vector<KaraokeGradientAnimationState>& states, const Fade& fade)
{
    platform::XMLDocument document = parsedMotionDocument(text);
    bool transform = false;
    // The checks run on the raw text and their order decides: a document with Transform gets no
    // Amount or Opacity edit, even if it holds those parameters too.
    if (text.find("<parameter name=\"Transform\"") != std::string::npos) {
        replaceCurve(document, kPositionX, statePoints(states, &KaraokeGradientAnimationState::x));
        replaceCurve(document, kPositionY, statePoints(states, &KaraokeGradientAnimationState::y));
        replaceCurve(document, kScaleX, statePoints(states, &KaraokeGradientAnimationState::scaleX));
        replaceCurve(document, kScaleY, statePoints(states, &KaraokeGradientAnimationState::scaleY));
        transform = true;
    } else if (text.find("<parameter name=\"Amount\"") != std::string::npos) {
        // Falls from 1 to 0, holds, then returns to 1. The maximum stops the hold from ending
        // before the fade-in does: a 0.1 s clip at 1/24 s per frame would otherwise put the third
        // point at 0.0167 s, before the second at 0.0833 s.
        replaceCurve(document, kAmount, {{0, 1}, {fade.in, 0}, {std::max(fade.in, fade.length - fade.out), 0}, {fade.length, 1}});
    } else if (text.find("<parameter name=\"Compositing\"") != std::string::npos) {
        replaceCurve(document, kOpacity, {{0, 0}, {fade.in, 1}, {fade.length, 1}});
    } else {
        return false;
    }
    // Reached once every curve of this document has been written, so a failure in replaceCurve
    // leaves its table entry as it was.
    const std::string written = document.xmlData(false);
    objects[index] = Value(platform::PropertyListData(written.begin(), written.end()));
    return transform;
}

} // namespace

void replaceMotionText(const Value* effectStack, Objects& objects, std::string_view text,
                       const std::optional<std::string>& fontPostScriptName, std::optional<double> fontSize)
{
    TitleDocument title = titleDocument(effectStack, objects);
    std::string edited = std::move(title.text);
    const std::string element = std::string(kTextOpen) + escapedForXML(text) + std::string(kTextClose);
    // The text goes first because the span was measured on the unedited document; the font and
    // size edits search for their own positions afterwards. Later text elements are left alone.
    edited.replace(title.textElement.begin, title.textElement.end - title.textElement.begin, element);
    if (fontPostScriptName) {
        // Escaped and inserted as it is: a name is text, never a pattern or markup.
        replaceEveryFont(edited, std::string(kFontOpen) + escapedForXML(*fontPostScriptName) + std::string(kFontClose));
    }
    if (fontSize) {
        replaceEverySize(edited, formatNumber(*fontSize));
    }
    // The parsed result is dropped: this only proves that the edited text is still well-formed
    // before it replaces the table entry.
    parsedMotionDocument(edited);
    objects[title.index] = Value(platform::PropertyListData(edited.begin(), edited.end()));
}

void replaceCurve(platform::XMLDocument& document, std::string_view xpath, const std::vector<CurvePoint>& points)
{
    const std::vector<platform::XMLNode> found = document.nodes(xpath);
    std::optional<platform::XMLElement> curve = found.empty() ? std::nullopt : found.front().asElement();
    if (!curve) {
        invalidInnerArchive();
    }
    // Every text first, so that a value that cannot be written leaves the curve as it was.
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(points.size());
    for (const CurvePoint& point : points) {
        texts.emplace_back(motionTime(point.time), formatNumber(point.value));
    }
    // Removes just the old count and keypoints; other children of the curve stay, ending up
    // between the new count at the front and the new keypoints at the end.
    for (const platform::XMLNode& child : curve->children()) {
        if (child.isElement() && (child.name() == "keypoint" || child.name() == "numberOfKeypoints")) {
            platform::XMLNode(child).detach();
        }
    }
    auto textElement = [&document](std::string_view name, std::string_view text) {
        platform::XMLElement element = document.createElement(name);
        element.setStringValue(text);
        return element;
    };
    curve->insertChild(textElement("numberOfKeypoints", std::to_string(points.size())), 0);
    for (const auto& [time, value] : texts) {
        platform::XMLElement keypoint = document.createElement("keypoint");
        keypoint.setAttribute("interpolation", "1");
        keypoint.setAttribute("flags", "0");
        keypoint.appendChild(textElement("time", time));
        keypoint.appendChild(textElement("value", value));
        curve->appendChild(keypoint);
    }
    // A curve that carries a value attribute gets the last keypoint's value, for example "1" for
    // the Amount curve; the attribute is never added where it was absent.
    if (curve->hasAttribute("value")) {
        curve->setAttribute("value", texts.empty() ? std::string("0") : texts.back().second);
    }
}

void replaceKaraokeAnimation(const Value* effectStack, Objects& objects, const SubtitleDraft& draft,
                             const KaraokeGradientSettings& settings, double frameDuration)
{
    const auto index = uidIndex(effectStack);
    // Checked before any arithmetic, because NaN makes the comparisons in fadeOf false and would
    // slip through its limits.
    if (!index || !std::isfinite(draft.start) || !std::isfinite(draft.end) || !std::isfinite(frameDuration)) {
        invalidInnerArchive();
    }
    const std::vector<KaraokeGradientAnimationState> states =
        KaraokeGradientLayout::animationStates(draft.phrase(), settings, 1920, 1080, frameDuration);
    // Without states the Transform curves would be written with no keypoints at all.
    if (states.empty()) {
        invalidInnerArchive();
    }
    const Fade fade = fadeOf(draft, frameDuration);
    bool animated = false;
    for (std::size_t document : detail::motionDocumentIndices(*index, objects)) {
        const auto text = detail::utf8Text(objects[document]);
        if (!text || text->find("<ozml") == std::string::npos) {
            continue;
        }
        // The call stands left of "||" on purpose: the other way round, short-circuiting would
        // skip every document after the first animated one.
        animated = animateGradientDocument(objects, document, *text, states, fade) || animated;
    }
    // Amount and Opacity edits alone do not count: at least one document must have carried
    // Transform. Entries rewritten in the loop stay rewritten when this fails.
    if (!animated) {
        invalidInnerArchive();
    }
}

std::string formatNumber(double value)
{
    if (!std::isfinite(value)) {
        invalidInnerArchive();
    }
    return FCPXMLNumber::format(value, 8);
}

std::string motionTime(double seconds)
{
    // NaN needs its own test because std::max(NaN, 0.0) returns NaN, whereas negative times, even
    // minus infinity, are clamped to 0.
    if (std::isnan(seconds)) {
        invalidInnerArchive();
    }
    // For 1.5 s the sum is 3601.5 s, or 10804500 units of 1/3000 s. Numerator and denominator are
    // both read back from the RationalTime, so the text follows whatever form it holds.
    const RationalTime time(detail::roundedUnits(std::max(seconds, 0.0) + 3600.0), 3000);
    return std::to_string(time.numerator()) + " " + std::to_string(time.denominator()) + " 1 0";
}

} // namespace velmora::app::FinalCutClipboardArchive
