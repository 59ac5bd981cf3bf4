/*
 * Checks the animated parts that TitleAnimation adds to titles: the focus blur on a title, and the
 * karaoke gradient clip with its movement, fade and filters. The fixture parses a small project,
 * the tests attach new elements to its single clip, and helpers turn attributes and keyframes into
 * text for comparison. Keyframe times are in the element's own time, which starts at 3600 s; with
 * 25 frames a second that is 90000/25s, so 90003/25s lies three frames in. The karaoke tests
 * finish by validating the whole project, with everything they attached to it.
 */
#include "VelmoraCore/TitleAnimation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TitleTestSupport.hpp"
#include "VelmoraCore/FCPXMLNumber.hpp"
#include "VelmoraCore/FrameGrid.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"

namespace velmora {
namespace {

using namespace testing;
using platform::XMLElement;
using Keyframes = std::vector<std::pair<std::string, std::string>>;

// The clip's asset and the effect resources the animated parts refer to,
// under the ids the title writer gives them in a fresh project.
constexpr const char* kResources = R"(<format id="r1" frameDuration="1/25s"/>
        <asset id="r2" name="Take" start="3600s" duration="100s"/>
        <effect id="r5" name="Focus" uid=".../Focus.moef"/>
        <effect id="r6" name="Gradient" uid=".../Gradient.motn"/>
        <effect id="r7" name="Shape Mask" uid="FFSuperEllipseMask"/>
        <effect id="r8" name="Color Correction" uid="FFColorCorrectionHDREffect"/>)";

// A one-clip project to make the animated parts in; whatever a test connects
// to the clip must leave the project importable.
class TitleAnimationTest : public ::testing::Test {
protected:
    // Must stay declared before clip, because members are initialized in declaration order and
    // clip is looked up in this document. GoogleTest builds a new fixture for each test, so tests
    // do not see each other's elements.
    platform::XMLDocument project = platform::XMLDocument::parse(projectDocument(kResources, oneClipSpine()));
    XMLElement clip = elements(*project.rootElement(), "//spine/asset-clip")[0];

    // A karaoke clip for the phrase, connected to the project's clip, with
    // what the title writer passes for a title of this duration.
    XMLElement connectKaraokeClip(const SubtitlePhrase& phrase, const RationalTime& duration, const std::optional<RationalTime>& frame,
                                  SequenceSize size = {})
    {
        const KaraokeGradientSettings settings = karaokeSettings();
        XMLElement gradient = TitleAnimation::makeKaraokeGradientClip(
            project, karaokeClipInput(phrase, settings, RationalTime(3601, 1), duration, frame, size));
        // The new element belongs to the project but is in its tree only after this call, which
        // the later validation of the project's XML relies on.
        clip.appendChild(gradient);
        return gradient;
    }
};

// The blur starts at 0.7641 and reaches 0 after a tenth of a second, counted in whole frames when
// there is a grid and never past the title's end.
TEST_F(TitleAnimationTest, TitleFocusClearsOverATenthOfASecond)
{
    // Durations are those of titles placed from a phrase's start and end.
    struct Case {
        const char* name;
        std::optional<RationalTime> frame;
        RationalTime duration;
        Keyframes amount;
    };
    // The one-frame title shows the upper limit: three frames would outlast it, so the blur clears
    // at 90001/25s, its very end. With quarter-second frames 0.1 s is 0.4 of a frame, which rounds
    // to zero; two keyframes would then share one time, so one frame is used and the second falls
    // on 14401/4s. Without a grid the tenth is exact: 36001/10s.
    const std::vector<Case> cases = {
        // 0.1 s is 2.5 frames of 1/25 s and rounds up to 3.
        {"25 fps", RationalTime(1, 25), RationalTime(12, 5), {{"3600s", "0.7641"}, {"90003/25s", "0"}}},
        {"no frame grid", std::nullopt, RationalTime(12, 5), {{"3600s", "0.7641"}, {"36001/10s", "0"}}},
        {"one-frame title", RationalTime(1, 25), RationalTime(1, 25), {{"3600s", "0.7641"}, {"90001/25s", "0"}}},
        // 0.1 s rounds to no frame at all: one frame instead.
        {"quarter-second frames", RationalTime(1, 4), RationalTime(2, 1), {{"3600s", "0.7641"}, {"14401/4s", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XMLElement title = project.createElement("title");
        clip.appendChild(title);
        TitleAnimation::addFocusBlur(project, title, "r5", c.duration, c.frame);
        // The cases share one project, so the query is limited to this round's title.
        std::vector<XMLElement> filters = elements(title, "./filter-video");
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(describe(filters[0]), "filter-video ref=r5 name=Focus");
        // Amount is listed without a value because it is animated; its keyframes are compared
        // separately below.
        EXPECT_EQ(describeChildren(filters[0]), (std::vector<std::string>{
                                                    "param name=Amount key=9999/11249/100/11250/2/100",
                                                    "param name=Width key=9999/11249/100/1978911431/2/100 value=0.5",
                                                    "param name=Height key=9999/11249/100/1978911462/2/100 value=0.25",
                                                    "param name=Emphasis key=9999/11249/100/999234268/2/100 value=0.5",
                                                    "param name=Softness key=9999/11249/100/999242278/2/100 value=0.57862",
                                                    "param name=Center key=9999/999241909/999241996/3/999241915/2 "
                                                    "value=0.499479 0.5",
                                                }));
        EXPECT_EQ(keyframes(elements(filters[0], "./param")[0]), c.amount);
    }
}

// Follows one gradient clip through all its parts, from its attributes and child order to the
// keyframes and filter settings.
TEST_F(TitleAnimationTest, KaraokeGradientClipFollowsTheWords)
{
    SubtitlePhrase phrase = spokenPhrase("Hello karaoke world", 1.0, 3.0);
    XMLElement gradient = connectKaraokeClip(phrase, RationalTime(2, 1), RationalTime(1, 25), SequenceSize{3840, 2160});

    // The offset is the 3601 s that the helper passes in, a position in the parent clip's time;
    // start opens the element's own time at 3600 s, which the keyframes below use.
    EXPECT_EQ(describe(gradient), "video ref=r6 lane=2 offset=3601s name=Karaoke Gradient start=3600s duration=2s");
    EXPECT_EQ(childNames(gradient), (std::vector<std::string>{"adjust-corners", "adjust-transform", "adjust-blend", "filter-video",
                                                              "filter-video", "filter-video"}));
    EXPECT_EQ(describe(elements(gradient, "./adjust-corners")[0]), "adjust-corners botLeft=-9.44444 0 topRight=9.44444 0");

    // Position and scale: one keyframe per layout state, in the clip's time.
    std::vector<KaraokeGradientAnimationState> states = KaraokeGradientLayout::animationStates(phrase, karaokeSettings(), 3840, 2160, 0.04);
    // An empty list would let the four keyframe comparisons below pass with nothing in them.
    ASSERT_FALSE(states.empty());
    Keyframes x, y, scaleX, scaleY;
    for (const KaraokeGradientAnimationState& state : states) {
        // State times count from the start of the clip, so they are put on the frame grid first
        // and then moved by 3600 s. A state at 0.48 s is frame 12 and becomes 90012/25s.
        std::string time = (RationalTime(3600, 1) + *FrameGrid::snap(state.time, RationalTime(1, 25))).fcpxmlString();
        x.emplace_back(time, FCPXMLNumber::format(state.x));
        y.emplace_back(time, FCPXMLNumber::format(state.y));
        scaleX.emplace_back(time, FCPXMLNumber::format(state.scaleX));
        scaleY.emplace_back(time, FCPXMLNumber::format(state.scaleY));
    }
    XMLElement transform = elements(gradient, "./adjust-transform")[0];
    EXPECT_EQ(describeChildren(transform), (std::vector<std::string>{"param name=position", "param name=scale"}));
    EXPECT_EQ(describeChildren(elements(transform, "./param[@name='position']")[0]),
              (std::vector<std::string>{"param name=X key=1", "param name=Y key=2"}));
    EXPECT_EQ(describeChildren(elements(transform, "./param[@name='scale']")[0]),
              (std::vector<std::string>{"param name=Scale X key=1", "param name=Scale Y key=2"}));
    // The expected values come from the layout itself, so this checks that its states are carried
    // over in order, not that the layout is right.
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='X']")[0]), x);
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='Y']")[0]), y);
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='Scale X']")[0]), scaleX);
    EXPECT_EQ(keyframes(elements(transform, "./param/param[@name='Scale Y']")[0]), scaleY);

    XMLElement blend = elements(gradient, "./adjust-blend")[0];
    EXPECT_EQ(describeChildren(blend), std::vector<std::string>{"param name=amount"});
    // The fade only goes in: opacity reaches 1 after three frames and holds to the end, where the
    // returning blur covers the exit.
    EXPECT_EQ(keyframes(elements(blend, "./param")[0]), (Keyframes{{"3600s", "0"}, {"90003/25s", "1"}, {"3602s", "1"}}));

    // Filters are picked by position, so their order is part of the check: shape mask, focus,
    // color correction.
    std::vector<XMLElement> filters = elements(gradient, "./filter-video");
    EXPECT_EQ(describe(filters[0]), "filter-video ref=r7 name=Shape Mask");
    EXPECT_EQ(describeChildren(filters[0]), (std::vector<std::string>{
                                                "param name=Curvature key=159 value=0.251953",
                                                "param name=Feather key=102 value=0",
                                                "param name=Input Size key=205 value=3840 2160",
                                            }));
    EXPECT_EQ(describe(filters[1]), "filter-video ref=r5 name=Focus");
    // These settings differ from the blur on a title: Width and Softness are 1, and there is no
    // Center parameter.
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
    EXPECT_EQ(describe(filters[2]), "filter-video ref=r8 name=Color Correction");
    EXPECT_EQ(describeChildren(filters[2]), std::vector<std::string>{"param name=Color Global key=2000 value=0.806856 0.749964"});

    expectValidProject(project.xmlData());
}

// In clips too short for the full entrance and exit, keyframes must still have rising times, with
// no two at the same moment.
TEST_F(TitleAnimationTest, ShortClipsKeepKeyframesMovingForward)
{
    // Durations are those of titles placed from the phrase's start and end.
    struct Case {
        const char* name;
        std::optional<RationalTime> frame;
        // Start and end may be equal, as in the first case; the title still lasts one frame, so
        // the duration is given separately.
        double start, end;
        RationalTime duration;
        Keyframes focus, blend;
    };
    // In the four-frame case the entrance ends at frame 3, but an exit of two frames would begin
    // at frame 2. The keyframe that holds the blur at 0 is left out, and the blur goes from 0 at
    // 90003/25s to 1 at 90004/25s. When the entrance fills the whole clip, as with three frames,
    // there is no exit and the last value stays 0. Without a grid the exit start is on
    // thousandths: 3602.4 s minus 0.067 s is 3602333/1000s.
    const std::vector<Case> cases = {
        // Entrance and exit both equal the clip's one frame.
        {"one frame",
         RationalTime(1, 25),
         5.0,
         5.0,
         RationalTime(1, 25),
         {{"3600s", "1"}, {"90001/25s", "0"}},
         {{"3600s", "0"}, {"90001/25s", "1"}}},
        // The exit would begin before the entrance ends: the blur comes back at the end.
        {"four frames",
         RationalTime(1, 25),
         5.0,
         5.16,
         RationalTime(4, 25),
         {{"3600s", "1"}, {"90003/25s", "0"}, {"90004/25s", "1"}},
         {{"3600s", "0"}, {"90003/25s", "1"}, {"90004/25s", "1"}}},
        {"entrance as long as the clip",
         RationalTime(1, 25),
         5.0,
         5.12,
         RationalTime(3, 25),
         {{"3600s", "1"}, {"90003/25s", "0"}},
         {{"3600s", "0"}, {"90003/25s", "1"}}},
        // Both fades round to no frame: one frame each.
        {"quarter-second frames",
         RationalTime(1, 4),
         2.0,
         4.0,
         RationalTime(2, 1),
         {{"3600s", "1"}, {"14401/4s", "0"}, {"14407/4s", "0"}, {"3602s", "1"}},
         {{"3600s", "0"}, {"14401/4s", "1"}, {"3602s", "1"}}},
        {"no frame grid",
         std::nullopt,
         2.0,
         4.4,
         RationalTime(12, 5),
         {{"3600s", "1"}, {"36001/10s", "0"}, {"3602333/1000s", "0"}, {"18012/5s", "1"}},
         {{"3600s", "0"}, {"36001/10s", "1"}, {"18012/5s", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XMLElement gradient = connectKaraokeClip(spokenPhrase("Hi", c.start, c.end), c.duration, c.frame);
        // Selected by name, since the clip also carries the mask and color filters.
        EXPECT_EQ(keyframes(elements(gradient, "./filter-video[@name='Focus']/param[@name='Amount']")[0]), c.focus);
        EXPECT_EQ(keyframes(elements(gradient, "./adjust-blend/param")[0]), c.blend);
    }
    // All five clips hang on the same project clip by now, so one check covers them together.
    expectValidProject(project.xmlData());
}

TEST_F(TitleAnimationTest, PhraseWithoutWordsGetsABareClip)
{
    // The second phrase has a word in its list but only spaces in its line, and is treated like
    // the phrase with nothing at all.
    for (const SubtitlePhrase& phrase : {makePhrase({}, 1, 2), makePhrase({"   "}, 3, 4, {SpokenWord("x", 3, 4)})}) {
        XMLElement gradient = connectKaraokeClip(phrase, RationalTime(1, 1), RationalTime(1, 25));
        // Only the corners remain: with no text to follow there is no movement, fade or filter,
        // yet the project must still validate.
        EXPECT_EQ(childNames(gradient), std::vector<std::string>{"adjust-corners"});
    }
    expectValidProject(project.xmlData());
}

} // namespace
} // namespace velmora
