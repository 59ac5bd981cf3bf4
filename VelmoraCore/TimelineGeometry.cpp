#include "VelmoraCore/TimelineGeometry.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "VelmoraCore/FCPXMLQueries.hpp"
#include "VelmoraCore/RationalTimeError.hpp"

namespace velmora::TimelineGeometry {

using FCPXMLQueries::elementsOf;
using FCPXMLQueries::timeAttribute;
using platform::XMLElement;
using platform::XMLNode;

namespace {

// Decimal or exponent form over the whole text; no blanks, no hex, no
// infinities or NaN, which no picture size can be.
std::optional<double> floatingPoint(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<XMLElement> sequenceFormatResource(const platform::XMLDocument& document)
{
    std::vector<XMLNode> sequences = document.nodes(timelineSequences(document));
    if (sequences.empty()) {
        return std::nullopt;
    }
    std::optional<XMLElement> sequence = sequences.front().asElement();
    std::optional<std::string> reference = sequence ? sequence->attribute("format") : std::nullopt;
    if (!reference) {
        return std::nullopt;
    }
    // Compared here rather than in the query, so no id text is ever spliced into XPath.
    for (const XMLElement& format : elementsOf(document.nodes("//resources/format"))) {
        if (format.attribute("id") == reference) {
            return format;
        }
    }
    return std::nullopt;
}

} // namespace

std::string timelineSequences(const platform::XMLDocument& document)
{
    // Final Cut Pro keeps a compound clip's sequence in the resources, before
    // the project. Read as a timeline, it would put the first summary, the
    // frame size, the slices and the title anchors at the compound clip's
    // inner positions instead of the project's.
    constexpr std::string_view outsideResources = "//sequence[not(ancestor::resources)]";
    if (!document.nodes(outsideResources).empty()) {
        return std::string(outsideResources);
    }
    return "//sequence";
}

SequenceSize sequenceDimensions(const platform::XMLDocument& document)
{
    SequenceSize size;
    std::optional<XMLElement> format = sequenceFormatResource(document);
    if (!format) {
        return size;
    }
    if (auto width = format->attribute("width")) {
        size.width = floatingPoint(*width).value_or(size.width);
    }
    if (auto height = format->attribute("height")) {
        size.height = floatingPoint(*height).value_or(size.height);
    }
    return size;
}

std::optional<RationalTime> sequenceFrameDuration(const platform::XMLDocument& document)
{
    std::optional<XMLElement> format = sequenceFormatResource(document);
    if (!format) {
        return std::nullopt;
    }
    try {
        return timeAttribute(*format, "frameDuration");
    } catch (const RationalTimeError&) {
        return std::nullopt;
    }
}

std::vector<StorylineAnchor> storylineAnchors(const platform::XMLDocument& document)
{
    std::vector<StorylineAnchor> anchors;
    RationalTime cursor;
    std::string query = timelineSequences(document) + "/spine/*[self::asset-clip or self::gap or self::clip or self::ref-clip]";
    for (const XMLElement& element : elementsOf(document.nodes(query))) {
        std::optional<RationalTime> duration = timeAttribute(element, "duration");
        if (!duration) {
            continue;
        }
        RationalTime start = timeAttribute(element, "offset").value_or(cursor);
        RationalTime sourceStart = timeAttribute(element, "start").value_or(RationalTime::zero());
        RationalTime end = start + *duration;
        anchors.push_back(StorylineAnchor{element, start, end, sourceStart});
        cursor = end;
    }
    return anchors;
}

} // namespace velmora::TimelineGeometry
