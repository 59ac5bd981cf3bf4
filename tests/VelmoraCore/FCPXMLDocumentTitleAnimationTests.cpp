/*
 * Inserts subtitles in the animated styles and checks the resulting XML: filters, transforms and
 * keyframe times. insert() fixes the title settings, XPath queries pick out the new elements, and
 * describe() and keyframes() turn them into plain text and pairs for comparison. Keyframe times
 * count from the generated clip's own start of 3600s, not from the timeline. The later tests
 * shorten the phrases and change the frame duration until fades collide, and check that the
 * project stays valid.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TitleTestSupport.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"

namespace velmora {
namespace {

using Access = detail::FCPXMLDocumentAccess;
using platform::XMLElement;
using testing::attr;
using testing::childNames;
using testing::describe;
using testing::elements;
using testing::keyframes;
using testing::loadDocument;
using testing::makePhrase;
using testing::spokenPhrase;
using testing::TemporaryFolder;
using testing::titleProject;
using Keyframes = std::vector<std::pair<std::string, std::string>>;

// One clip covering the first ten seconds. Its local time starts at 3600s, so a phrase at 1 s gets
// the offset 3601s inside it.
constexpr const char* kOneClip = R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="10s"/>)";
// Extra format attributes. They must agree with the 3840 and 2160 handed to animationStates() in
// the karaoke test, as the layout is computed from the frame size.
constexpr const char* k4K = R"(width="3840" height="2160")";

// Shared by insert() and the direct layout call, so the expected keyframes come from the same
// settings as the generated ones.
KaraokeGradientSettings karaokeSettings()
{
    return KaraokeGradientSettings("DejaVu Sans", 84, 18, 10, 4, 1.6, 0.892);
}

void insert(FCPXMLDocument& document, const std::vector<SubtitlePhrase>& phrases, SubtitleTitleStyle style)
{
    document.insertSubtitles(phrases, FCPXMLDocument::defaultBasicTitleUID, 1, style, "DejaVu Sans",
                             karaokeSettings());
}

// Describes direct children in document order. Nested parameters need a call of their own on the
// parent.
std::vector<std::string> describeChildren(const XMLElement& element)
{
    std::vector<std::string> lines;
    for (const XMLElement& child : element.childElements()) {
        lines.push_back(describe(child));
    }
    return lines;
}

TEST(FCPXMLDocumentTitleAnimationTest, TitleFocusClearsOverATenthOfASecond)
{
    struct Case {
        const char* name;
        // Frame duration of the sequence; an empty string stands for a project without a frame
        // grid.
        std::string frame;
        double start, end;
        // Pairs of keyframe time and value.
        Keyframes amount;
    };
    // At 1/25 s the start of 3600 s is frame 90000, so three frames later is 90003/25s. A title of
    // zero length still gets one frame, and its fade is cut to that frame: 90001/25s. Without a
    // grid the tenth of a second is kept exactly, giving 36001/10s.
    const std::vector<Case> cases = {
        // 0.1 s is 2.5 frames of 1/25 s and rounds up to 3.
        {"25 fps", "1/25s", 2.0, 4.4, {{"3600s", "0.7641"}, {"90003/25s", "0"}}},
        {"no frame grid", "", 2.0, 4.4, {{"3600s", "0.7641"}, {"36001/10s", "0"}}},
        {"one-frame title", "1/25s", 5.0, 5.0, {{"3600s", "0.7641"}, {"90001/25s", "0"}}},
        // 0.1 s rounds to no frame at all: one frame instead.
        {"quarter-second frames", "1/4s", 2.0, 4.0, {{"3600s", "0.7641"}, {"14401/4s", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip, c.frame));
        insert(document, {makePhrase({"Hello"}, c.start, c.end)}, SubtitleTitleStyle::focusBlur);
        // Titles named Custom are left out, so filters that belong to the project's own title
        // cannot be mistaken for generated ones.
        std::vector<XMLElement> filters = elements(document, "//title[@name != 'Custom']/filter-video");
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(describe(filters[0]), "filter-video ref=r5 name=Focus");
        // Amount has no value attribute because it is animated; its values are in the keyframes
        // checked below. The other parameters are constant.
        EXPECT_EQ(describeChildren(filters[0]), (std::vector<std::string>{
                                                    "param name=Amount key=9999/11249/100/11250/2/100",
                                                    "param name=Width key=9999/11249/100/1978911431/2/100 value=0.5",
                                                    "param name=Height key=9999/11249/100/1978911462/2/100 value=0.25",
                                                    "param name=Emphasis key=9999/11249/100/999234268/2/100 value=0.5",
                                                    "param name=Softness key=9999/11249/100/999242278/2/100 value=0.57862",
                                                    "param name=Center key=9999/999241909/999241996/3/999241915/2 "
                                                    "value=0.499479 0.5",
                                                }));
        // Index 0 is Amount, which the comparison of children has just established.
        EXPECT_EQ(keyframes(elements(filters[0], "./param")[0]), c.amount);
    }
}

TEST(FCPXMLDocumentTitleAnimationTest, KaraokeGradientClipFollowsTheWords)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip, "1/25s", k4K));
    SubtitlePhrase phrase = spokenPhrase("Hello karaoke world", 1.0, 3.0);
    insert(document, {phrase}, SubtitleTitleStyle::karaokeGradient);

    std::vector<XMLElement> clips = elements(document, "//video[@name = 'Karaoke Gradient']");
    ASSERT_EQ(clips.size(), 1u);
    const XMLElement& clip = clips[0];
    // The phrase runs from 1 s to 3 s, hence the offset 3601s in the parent clip's time and the
    // duration 2s. The start of 3600s is the zero point for the keyframes below.
    EXPECT_EQ(describe(clip), "video ref=r6 lane=2 offset=3601s name=Karaoke Gradient start=3600s duration=2s");
    // The three filters share an element name, so later checks tell them apart by position and
    // rely on this order.
    EXPECT_EQ(childNames(clip), (std::vector<std::string>{"adjust-corners", "adjust-transform", "adjust-blend",
                                                           "filter-video", "filter-video", "filter-video"}));
    EXPECT_EQ(describe(elements(clip, "./adjust-corners")[0]), "adjust-corners botLeft=-9.44444 0 topRight=9.44444 0");

    // Position and scale: one keyframe per layout state, in the clip's time.
    std::vector<KaraokeGradientAnimationState> states =
        KaraokeGradientLayout::animationStates(phrase, karaokeSettings(), 3840, 2160, 0.04);
    // With no states the expected lists would be empty, and matching them against missing
    // keyframes would prove nothing.
    ASSERT_FALSE(states.empty());
    Keyframes x, y, scaleX, scaleY;
    for (const KaraokeGradientAnimationState& state : states) {
        // State times count from the clip's start. They are snapped to the 1/25 s grid first and
        // then moved by 3600 s, so a state at 1 s is expected at 3601s. The 0.04 given to the
        // layout is that same frame duration.
        std::string time = (RationalTime(3600, 1) + *Access::snap(state.time, RationalTime(1, 25))).fcpxmlString();
        x.emplace_back(time, Access::formatNumber(state.x));
        y.emplace_back(time, Access::formatNumber(state.y));
        scaleX.emplace_back(time, Access::formatNumber(state.scaleX));
        scaleY.emplace_back(time, Access::formatNumber(state.scaleY));
    }
    // Position and scale are containers without keyframes of their own; the animation sits one
    // level down, in the nested X and Y parameters. That is why the queries below go through two
    // param steps.
    XMLElement transform = elements(clip, "./adjust-transform")[0];
    EXPECT_EQ(describeChildren(transform), (std::vector<std::string>{"param name=position", "param name=scale"}));
    EXPECT_EQ(describeChildren(elements(transform, "./param[@name='position']")[0]),
              (std::vector<std::string>{"param name=X key=1", "param name=Y key=2"}));
    EXPECT_EQ(describeChildren(elements(transform, "./param[@name='scale']")[0]),
              (std::vector<std::string>{"param name=Scale X key=1", "param name=Scale Y key=2"}));
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='X']")[0]), x);
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='Y']")[0]), y);
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='Scale X']")[0]), scaleX);
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='Scale Y']")[0]), scaleY);

    // Opacity rises over the first three frames and then holds at 1 up to the clip's end at 3602s.
    // There is no fade out here; the exit is left to the blur.
    XMLElement blend = elements(clip, "./adjust-blend")[0];
    EXPECT_EQ(describeChildren(blend), std::vector<std::string>{"param name=amount"});
    EXPECT_EQ(keyframes(elements(blend, "./param")[0]),
              (Keyframes{{"3600s", "0"}, {"90003/25s", "1"}, {"3602s", "1"}}));

    std::vector<XMLElement> filters = elements(clip, "./filter-video");
    EXPECT_EQ(describe(filters[0]), "filter-video ref=r7 name=Shape Mask");
    EXPECT_EQ(describeChildren(filters[0]), (std::vector<std::string>{
                                                "param name=Curvature key=159 value=0.251953",
                                                "param name=Feather key=102 value=0",
                                                "param name=Input Size key=205 value=3840 2160",
                                            }));
    EXPECT_EQ(describe(filters[1]), "filter-video ref=r5 name=Focus");
    // Unlike the title's filter, this one is twice as wide, has full Softness and no Center
    // parameter, and its blur starts from 1 instead of 0.7641.
    EXPECT_EQ(describeChildren(filters[1]), (std::vector<std::string>{
                                                "param name=Amount key=9999/11249/100/11250/2/100",
                                                "param name=Width key=9999/11249/100/1978911431/2/100 value=1",
                                                "param name=Height key=9999/11249/100/1978911462/2/100 value=0.25",
                                                "param name=Emphasis key=9999/11249/100/999234268/2/100 value=0.5",
                                                "param name=Softness key=9999/11249/100/999242278/2/100 value=1",
                                            }));
    // Clears over 3 frames, blurs again over the last 2 (1/15 s rounded).
    EXPECT_EQ(keyframes(elements(filters[1], "./param")[0]),
              (Keyframes{{"3600s", "1"}, {"90003/25s", "0"}, {"90048/25s", "0"}, {"3602s", "1"}}));
    // The colour filter comes last, after the mask and the blur.
    EXPECT_EQ(describe(filters[2]), "filter-video ref=r8 name=Color Correction");
    EXPECT_EQ(describeChildren(filters[2]),
              std::vector<std::string>{"param name=Color Global key=2000 value=0.806856 0.749964"});

    // The title that accompanies the clip must not be counted as a gradient.
    EXPECT_EQ(document.karaokeGradientCount(), 1);
    testing::expectValidProject(document.document().xmlData());
}

// Fades have fixed lengths, so on very short clips entrance and exit meet. Keyframe times must
// still increase strictly, which means dropping or moving keyframes.
TEST(FCPXMLDocumentTitleAnimationTest, ShortClipsKeepKeyframesMovingForward)
{
    struct Case {
        const char* name;
        std::string frame;
        double start, end;
        Keyframes focus, blend;
    };
    // Four frames leave an exit of two that would start at frame 2, before the entrance ends at
    // frame 3, so that keyframe is dropped. A clip of three frames is all entrance and has no
    // exit. Without a grid the 2.4 s clip ends at 18012/5s, and its exit starts 1/15 s earlier,
    // rounded to the millisecond: 3602333/1000s.
    const std::vector<Case> cases = {
        // Entrance and exit both equal the clip's one frame.
        {"one frame", "1/25s", 5.0, 5.0, {{"3600s", "1"}, {"90001/25s", "0"}}, {{"3600s", "0"}, {"90001/25s", "1"}}},
        // The exit would begin before the entrance ends: the blur comes back at the end.
        {"four frames", "1/25s", 5.0, 5.16, {{"3600s", "1"}, {"90003/25s", "0"}, {"90004/25s", "1"}},
         {{"3600s", "0"}, {"90003/25s", "1"}, {"90004/25s", "1"}}},
        {"entrance as long as the clip", "1/25s", 5.0, 5.12, {{"3600s", "1"}, {"90003/25s", "0"}},
         {{"3600s", "0"}, {"90003/25s", "1"}}},
        // Both fades round to no frame: one frame each.
        {"quarter-second frames", "1/4s", 2.0, 4.0,
         {{"3600s", "1"}, {"14401/4s", "0"}, {"14407/4s", "0"}, {"3602s", "1"}},
         {{"3600s", "0"}, {"14401/4s", "1"}, {"3602s", "1"}}},
        {"no frame grid", "", 2.0, 4.4, {{"3600s", "1"}, {"36001/10s", "0"}, {"3602333/1000s", "0"}, {"18012/5s", "1"}},
         {{"3600s", "0"}, {"36001/10s", "1"}, {"18012/5s", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip, c.frame));
        insert(document, {spokenPhrase("Hi", c.start, c.end)}, SubtitleTitleStyle::karaokeGradient);
        std::vector<XMLElement> clips = elements(document, "//video[@name = 'Karaoke Gradient']");
        ASSERT_EQ(clips.size(), 1u);
        // Selected by name instead of position, since the clip carries several filters and
        // parameters.
        EXPECT_EQ(keyframes(elements(clips[0], "./filter-video[@name='Focus']/param[@name='Amount']")[0]), c.focus);
        EXPECT_EQ(keyframes(elements(clips[0], "./adjust-blend/param")[0]), c.blend);
        // Validates the short clip's whole project, beyond the two parameters compared here.
        testing::expectValidProject(document.document().xmlData());
    }
}

TEST(FCPXMLDocumentTitleAnimationTest, PhraseWithoutWordsGetsABareClip)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip));
    // The first phrase has no lines at all. The second has a timed word but just blanks as text,
    // so word timings alone are not enough to build an animation.
    insert(document, {makePhrase({}, 1, 2), makePhrase({"   "}, 3, 4, {SpokenWord("x", 3, 4)})},
           SubtitleTitleStyle::karaokeGradient);
    std::vector<XMLElement> clips = elements(document, "//video[@name = 'Karaoke Gradient']");
    ASSERT_EQ(clips.size(), 2u);
    for (const XMLElement& clip : clips) {
        // The clip is still created, but without transform, blend or filters, as there is nothing
        // to lay out.
        EXPECT_EQ(childNames(clip), std::vector<std::string>{"adjust-corners"});
    }
    // Bare clips count as karaoke gradients too.
    EXPECT_EQ(document.karaokeGradientCount(), 2);
    testing::expectValidProject(document.document().xmlData());
}

TEST(FCPXMLDocumentTitleAnimationTest, ManyShortPhrasesStayValid)
{
    // Covers whole frames, a fractional broadcast rate, very coarse frames and no grid, so the
    // same lengths round in different ways.
    for (const char* frame : {"1/25s", "1001/30000s", "1/4s", ""}) {
        SCOPED_TRACE(frame);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(testing::twoClipSpine(), frame));
        std::vector<SubtitlePhrase> phrases;
        double start = 0.0;
        // Lengths range from nothing through fractions of a frame to two seconds. The gap of 0.37
        // s keeps phrases apart, and it is no whole number of frames at 1/25 or 1/4 s, so starts
        // fall between frames.
        for (double length : {0.0, 0.01, 0.03, 0.05, 0.07, 0.11, 0.2, 0.26, 0.5, 1.3, 2.0}) {
            phrases.push_back(spokenPhrase("one two three", start, start + length));
            start += length + 0.37;
        }
        // Lies far behind the other phrases, which finish by 8.23 s, and must still yield a clip:
        // eleven lengths plus this one make the twelve expected below.
        phrases.push_back(spokenPhrase("past the end", 19.99, 25.0));
        // Passes no karaoke settings, unlike insert(), so the path without explicit settings is
        // exercised as well.
        document.insertSubtitles(phrases, FCPXMLDocument::defaultBasicTitleUID, 1,
                                 SubtitleTitleStyle::karaokeGradient, "DejaVu Sans", std::nullopt);
        // An empty string begins with its terminating zero, so dereferencing the pointer is enough
        // to test for it.
        std::string expected = *frame ? "12" : "11"; // without frames the zero-length phrase has no title
        EXPECT_EQ(std::to_string(document.karaokeGradientCount()), expected);
        testing::expectValidProject(document.document().xmlData());
    }
}

} // namespace
} // namespace velmora
