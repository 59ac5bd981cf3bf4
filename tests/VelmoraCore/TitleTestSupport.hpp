#pragma once

// Small projects and structure checks for the title writer tests.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FCPXMLTestSupport.hpp"
#include "Printers.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/TitleAnimation.hpp"

namespace velmora::testing {

// A format, one asset and the given spine. frameDuration empty: no frame grid.
inline std::string titleProject(std::string_view spine, std::string_view frameDuration = "1/25s",
                                std::string_view size = "width=\"1920\" height=\"1080\"")
{
    std::string format = "        <format id=\"r1\" name=\"FFVideoFormat1080p25\" ";
    if (!frameDuration.empty()) {
        format += "frameDuration=\"" + std::string(frameDuration) + "\" ";
    }
    format += std::string(size) + "/>\n";
    format += "        <asset id=\"r2\" name=\"Take\" start=\"3600s\" duration=\"100s\" hasAudio=\"1\" hasVideo=\"1\">\n"
              "            <media-rep kind=\"original-media\" src=\"file:///media/Take.mov\"/>\n"
              "        </asset>";
    return projectDocument(format, spine);
}

// One asset clip, A, on 0-10 s (source from 3600 s).
inline std::string oneClipSpine() { return R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="10s"/>)"; }

// Two asset clips: A on 0-10 s (source from 3600 s) and B on 10-20 s (source
// from 3610 s).
inline std::string twoClipSpine()
{
    return R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="10s"/>
<asset-clip ref="r2" offset="10s" name="B" start="3610s" duration="10s"/>)";
}

inline SubtitlePhrase makePhrase(std::vector<std::string> lines, double start, double end, std::vector<SpokenWord> words = {})
{
    return SubtitlePhrase{std::move(lines), start, end, std::move(words)};
}

// A phrase whose words share its span evenly, one word per blank-separated token.
inline SubtitlePhrase spokenPhrase(const std::string& line, double start, double end)
{
    std::vector<std::string> tokens;
    std::string token;
    for (char c : line + " ") {
        if (c == ' ') {
            if (!token.empty()) {
                tokens.push_back(token);
            }
            token.clear();
        } else {
            token.push_back(c);
        }
    }
    std::vector<SpokenWord> words;
    double step = tokens.empty() ? 0 : (end - start) / static_cast<double>(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        words.emplace_back(tokens[i], start + step * static_cast<double>(i), start + step * static_cast<double>(i + 1), 0.9f);
    }
    return SubtitlePhrase{{line}, start, end, std::move(words)};
}

// The karaoke look the title tests set, in a font every machine has.
inline KaraokeGradientSettings karaokeSettings() { return KaraokeGradientSettings("DejaVu Sans", 84, 18, 10, 4, 1.6, 0.892); }

// What the title writer passes for a karaoke title on lane 1 of a fresh
// project, whose effects it declares as Focus r5, Gradient r6, Shape Mask r7
// and Color Correction r8.
inline TitleAnimation::GradientClipInput karaokeClipInput(const SubtitlePhrase& phrase, const KaraokeGradientSettings& settings,
                                                          const RationalTime& offset, const RationalTime& duration,
                                                          const std::optional<RationalTime>& frame, SequenceSize size)
{
    return TitleAnimation::GradientClipInput{
        .gradientID = "r6",
        .shapeMaskID = "r7",
        .focusID = "r5",
        .colorCorrectionID = "r8",
        .offset = offset,
        .duration = duration,
        .baseLane = 1,
        .phrase = &phrase,
        .settings = &settings,
        .sequenceSize = size,
        .frame = frame,
        .frameSeconds = frame ? frame->seconds() : 1.0 / 30.0,
    };
}

inline std::vector<platform::XMLElement> elements(const FCPXMLDocument& document, std::string_view xpath)
{
    std::vector<platform::XMLElement> result;
    for (const platform::XMLNode& node : document.document().nodes(xpath)) {
        if (auto element = node.asElement()) {
            result.push_back(*element);
        }
    }
    return result;
}

inline std::vector<platform::XMLElement> elements(const platform::XMLElement& context, std::string_view xpath)
{
    std::vector<platform::XMLElement> result;
    for (const platform::XMLNode& node : context.nodes(xpath)) {
        if (auto element = node.asElement()) {
            result.push_back(*element);
        }
    }
    return result;
}

inline std::string attr(const platform::XMLElement& element, std::string_view name) { return element.attribute(name).value_or("<none>"); }

// "name a=1 b=2" for an element, attributes in document order.
inline std::string describe(const platform::XMLElement& element)
{
    std::string line = element.name();
    for (const auto& [name, value] : element.attributes()) {
        line += " " + name + "=" + value;
    }
    return line;
}

inline std::vector<std::string> describeChildren(const platform::XMLElement& element)
{
    std::vector<std::string> lines;
    for (const platform::XMLElement& child : element.childElements()) {
        lines.push_back(describe(child));
    }
    return lines;
}

inline std::vector<std::string> childNames(const platform::XMLElement& element)
{
    std::vector<std::string> names;
    for (const platform::XMLElement& child : element.childElements()) {
        names.push_back(child.name());
    }
    return names;
}

// (time, value) of the keyframes of one param's animation.
inline std::vector<std::pair<std::string, std::string>> keyframes(const platform::XMLElement& param)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const platform::XMLElement& keyframe : elements(param, "./keyframeAnimation/keyframe")) {
        result.emplace_back(attr(keyframe, "time"), attr(keyframe, "value"));
    }
    return result;
}

// What a project must satisfy to be imported: it parses, ids are unique,
// every reference names an id, every written item lasts, and keyframe times
// move strictly forward.
inline void expectValidProject(const std::string& xml)
{
    platform::XMLDocument document = platform::XMLDocument::parse(xml);

    std::set<std::string> ids;
    for (const platform::XMLNode& id : document.nodes("//@id")) {
        EXPECT_TRUE(ids.insert(id.stringValue()).second) << "duplicate id " << id.stringValue();
    }
    for (const platform::XMLNode& ref : document.nodes("//@ref")) {
        EXPECT_TRUE(ids.contains(ref.stringValue())) << "unresolved ref " << ref.stringValue();
    }
    for (const platform::XMLNode& node : document.nodes("//title | //video[@name='Karaoke Gradient']")) {
        auto duration = node.asElement()->attribute("duration");
        ASSERT_TRUE(duration.has_value()) << node.xmlString();
        EXPECT_LT(RationalTime::zero(), RationalTime::fromFCPXML(*duration)) << node.xmlString();
    }
    for (const platform::XMLNode& animation : document.nodes("//keyframeAnimation")) {
        std::optional<RationalTime> last;
        for (const platform::XMLNode& keyframe : animation.nodes("./keyframe")) {
            RationalTime time = RationalTime::fromFCPXML(*keyframe.asElement()->attribute("time"));
            if (last) {
                EXPECT_LT(*last, time) << animation.xmlString();
            }
            last = time;
        }
    }
}

} // namespace velmora::testing
