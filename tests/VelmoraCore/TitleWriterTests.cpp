/*
 * Runs the title writer on small in-memory projects and checks the XML it leaves behind. Most
 * tests build a project, insert phrases through the insert helper, then read titles, gradient
 * clips and effects back with XPath and compare them as short strings. Many expected ids follow
 * from the fixture: the format is r1 and the asset r2, so the first effect declared is r3 and the
 * next ones count up from there. Tests of refused input compare the whole document before and
 * after, so a half-made edit shows as well. Each case loads its own document, because lanes, style
 * ids and effect ids depend on what is already there.
 */
#include "VelmoraCore/TitleWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TitleTestSupport.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/TitleAnimation.hpp"

namespace velmora {
namespace {

using namespace testing;
using platform::XMLElement;

// Built before any test runs. It needs no other global, so the order in which globals are set up
// does not matter.
const std::string kOneClip = oneClipSpine();

// Returns the divider count alone, so tests that need the counts of unplaced or omitted phrases
// call the writer themselves. Exceptions pass through, which the failure tests rely on.
std::int64_t insert(FCPXMLDocument& document, const std::vector<SubtitlePhrase>& phrases, SubtitleTitleStyle style, std::int64_t lane = 1,
                    std::string_view font = "Avenir Next", const std::optional<KaraokeGradientSettings>& karaoke = std::nullopt)
{
    return TitleWriter::insertSubtitles(document.document(), phrases, FCPXMLDocument::defaultBasicTitleUID, lane, style, font, karaoke)
        .dividerCount;
}

// Subtitle titles (not the Custom dividers) in document order.
std::vector<XMLElement> subtitleTitles(const FCPXMLDocument& document) { return elements(document, "//title[@name != 'Custom']"); }

// Keeps document order, so comparing the list also pins the order in which the effects are
// declared.
std::vector<std::string> effectNames(const FCPXMLDocument& document)
{
    std::vector<std::string> names;
    for (const XMLElement& effect : elements(document, "//resources/effect")) {
        names.push_back(attr(effect, "name"));
    }
    return names;
}

// Uses the karaoke style because it declares the most effects: one declared before the phrase list
// is looked at would show in the comparison of the whole text.
TEST(TitleWriterTest, EmptyPhraseListChangesNothing)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip));
    std::string before = document.document().xmlData();
    EXPECT_EQ(insert(document, {}, SubtitleTitleStyle::karaokeGradient), 0);
    EXPECT_EQ(document.document().xmlData(), before);
}

// Styles stack upwards from the base lane. With base lane 1 a plain title sits on 1 itself. A
// basic or focus blur title leaves 1 to the Custom divider and moves to 2. A karaoke title goes to
// 3, with its gradient clip on 2 between them.
TEST(TitleWriterTest, LanesAndResourcesPerStyle)
{
    struct Case {
        SubtitleTitleStyle style;
        std::string titleLane, gradientLane, customLane;
        std::int64_t dividers;
        std::vector<std::string> effects;
    };
    // A lane left empty means that no such item may be written. Each richer style lists the
    // effects of the one before it first, so the ids of the shared effects are the same in every
    // style that has them.
    const std::vector<Case> cases = {
        {SubtitleTitleStyle::plain, "1", "", "", 0, {"Basic Title"}},
        {SubtitleTitleStyle::basic, "2", "", "1", 1, {"Basic Title", "Custom"}},
        {SubtitleTitleStyle::focusBlur, "2", "", "1", 1, {"Basic Title", "Custom", "Focus"}},
        {SubtitleTitleStyle::karaokeGradient,
         "3",
         "2",
         "1",
         1,
         {"Basic Title", "Custom", "Focus", "Gradient", "Shape Mask", "Color Correction"}},
    };
    // Final Cut Pro's own identifiers, letter for letter.
    const std::map<std::string, std::string> uids = {
        {"Basic Title", ".../Titles.localized/Bumper:Opener.localized/Basic Title.localized/Basic Title.moti"},
        {"Custom", ".../Titles.localized/Build In:Out.localized/Custom.localized/Custom.moti"},
        {"Focus", ".../Effects.localized/Blur.localized/Focus.localized/Focus.moef"},
        {"Gradient", ".../Generators.localized/Textures.localized/Gradient.localized/Gradient.motn"},
        {"Shape Mask", "FFSuperEllipseMask"},
        {"Color Correction", "FFColorCorrectionHDREffect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.style)));
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip));
        EXPECT_EQ(insert(document, {testing::spokenPhrase("Hello world", 1, 2)}, c.style), c.dividers);

        std::vector<XMLElement> titles = subtitleTitles(document);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(attr(titles[0], "lane"), c.titleLane);
        std::vector<XMLElement> gradients = elements(document, "//video[@name='Karaoke Gradient']");
        // Stops on a wrong count before the lane is read, so a missing clip is reported as such
        // and not passed over by the check for an empty list below.
        ASSERT_EQ(gradients.size(), c.gradientLane.empty() ? 0u : 1u);
        if (!gradients.empty()) {
            EXPECT_EQ(attr(gradients[0], "lane"), c.gradientLane);
        }
        std::vector<XMLElement> customs = elements(document, "//title[@name = 'Custom']");
        ASSERT_EQ(customs.size(), c.customLane.empty() ? 0u : 1u);
        if (!customs.empty()) {
            EXPECT_EQ(attr(customs[0], "lane"), c.customLane);
        }
        EXPECT_EQ(effectNames(document), c.effects);
        for (const XMLElement& effect : elements(document, "//resources/effect")) {
            SCOPED_TRACE(attr(effect, "name"));
            // at() throws for a name that is not in the table, so an unexpected effect fails the
            // test instead of being compared with an empty identifier.
            EXPECT_EQ(attr(effect, "uid"), uids.at(attr(effect, "name")));
        }
        testing::expectValidProject(document.document().xmlData());
    }
}

// The base lane is the higher of the requested lane and one above the highest connected item of
// the clip, and never below 1. The other lanes of the style are counted up from it.
TEST(TitleWriterTest, BaseLaneClimbsAboveConnectedItems)
{
    // The highest lane that counts here is 3. Lane -2 lies below the clip and lane x is not a
    // number, so neither may raise the base or stop the insertion.
    const std::string connected = R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="10s">
    <asset-clip ref="r2" lane="1" offset="3600s" start="0s" duration="1s"/>
    <asset-clip ref="r2" lane="3" offset="3600s" start="0s" duration="1s"/>
    <asset-clip ref="r2" lane="-2" offset="3600s" start="0s" duration="1s"/>
    <asset-clip ref="r2" lane="x" offset="3600s" start="0s" duration="1s"/>
</asset-clip>)";
    struct Case {
        const char* name;
        std::string spine;
        std::int64_t lane;
        SubtitleTitleStyle style;
        std::vector<std::string> lanes; // subtitle title, then the gradient and Custom lanes when written
    };
    // With lanes 1 and 3 taken, the base is 4: a plain title takes it, while a basic title goes to
    // 5 above its divider on 4. In the last case one above the highest lane would not fit in 64
    // bits. The karaoke style needs three lanes, so its base comes down to two below the maximum
    // and the title ends on the maximum itself.
    const std::vector<Case> cases = {
        {"above lanes 1 and 3", connected, 1, SubtitleTitleStyle::plain, {"4"}},
        {"requested lane higher still", connected, 6, SubtitleTitleStyle::plain, {"6"}},
        {"styled titles above their divider", connected, 1, SubtitleTitleStyle::basic, {"5", "4"}},
        {"lane 0 on a free clip", kOneClip, 0, SubtitleTitleStyle::plain, {"1"}},
        {"negative lane on a free clip", kOneClip, -3, SubtitleTitleStyle::basic, {"2", "1"}},
        {"no room above the highest lane",
         R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="10s">
    <asset-clip ref="r2" lane="9223372036854775807" offset="3600s" start="0s" duration="1s"/>
</asset-clip>)",
         1,
         SubtitleTitleStyle::karaokeGradient,
         {"9223372036854775807", "9223372036854775806", "9223372036854775805"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(c.spine));
        // The phrase at 5-6 s does not overlap the connected items, which lie in the clip's first
        // second. They raise the lane all the same, as it is chosen per clip and not per moment.
        insert(document, {testing::spokenPhrase("Hi", 5, 6)}, c.style, c.lane, "DejaVu Sans");
        std::vector<std::string> lanes;
        for (const XMLElement& item : elements(document, "//title[@name != 'Custom'] | //video[@name = 'Karaoke Gradient']")) {
            lanes.push_back(attr(item, "lane"));
        }
        // Puts the title before its gradient clip, which comes first in the document. The lanes
        // are compared as text, which orders them correctly here because lanes of one case have
        // the same number of digits. The Custom lane is added after the sort to keep its place at
        // the end.
        std::sort(lanes.begin(), lanes.end(), std::greater<>());
        for (const XMLElement& custom : elements(document, "//title[@name = 'Custom']")) {
            lanes.push_back(attr(custom, "lane"));
        }
        EXPECT_EQ(lanes, c.lanes);
    }
}

// An offset is written in the clip's own source time: the clip's start plus the distance into the
// clip. Second 2 of the timeline is therefore 3602s in A, and second 10 is 3610s in B.
TEST(TitleWriterTest, PhrasesSnapToFramesAndStayInsideTheirClip)
{
    // Ten seconds of the timeline come before this clip, so a phrase can lie ahead of all clips.
    // Its source starts at 0, so offsets read directly as the distance into the clip.
    const std::string startsLate = R"(<asset-clip ref="r2" offset="10s" name="Late" start="0s" duration="10s"/>)";
    struct Expected {
        std::string clip, offset, duration;
    };
    struct Case {
        const char* name;
        std::string spine;
        std::string frame;
        double start, end;
        std::optional<Expected> expected; // empty: the phrase is left out
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At 25 frames a second 4.5 s is frame 112.5, rounded up to 113; less the 50 frames before 2 s
    // that leaves 63/25s. At 1001/30000 s a frame, 2 s is 59.94 frames, rounded to 60 or 2.002 s,
    // and 3 s becomes frame 90, so the title lasts 30 frames or 1001/1000s. B ends at 3620 s in
    // its source, so its last frame starts 1/25 s earlier, at 90499/25s.
    const std::vector<Case> cases = {
        {"snapped to frames", testing::twoClipSpine(), "1/25s", 2.0, 4.4, Expected{"A", "3602s", "12/5s"}},
        {"end half a frame rounds up", testing::twoClipSpine(), "1/25s", 2.0, 4.5, Expected{"A", "3602s", "63/25s"}},
        {"cut at the clip's end", testing::twoClipSpine(), "1/25s", 9.0, 12.0, Expected{"A", "3609s", "1s"}},
        {"starting at a clip's end: next clip", testing::twoClipSpine(), "1/25s", 10.0, 11.0, Expected{"B", "3610s", "1s"}},
        {"equal start and end: one frame", testing::twoClipSpine(), "1/25s", 5.0, 5.0, Expected{"A", "3605s", "1/25s"}},
        {"equal start and end without frames", testing::twoClipSpine(), "", 5.0, 5.0, std::nullopt},
        {"milliseconds without frames", testing::twoClipSpine(), "", 2.0004, 4.4006, Expected{"A", "3602s", "2401/1000s"}},
        {"NTSC frames", testing::twoClipSpine(), "1001/30000s", 2.0, 3.0, Expected{"A", "1801001/500s", "1001/1000s"}},
        // Past the timeline's end the last clip's last frame carries the phrase.
        {"at the end of the last clip", testing::twoClipSpine(), "1/25s", 20.0, 21.0, Expected{"B", "90499/25s", "1/25s"}},
        {"after the last clip", testing::twoClipSpine(), "1/25s", 25.0, 26.0, Expected{"B", "90499/25s", "1/25s"}},
        {"after the last clip without frames", testing::twoClipSpine(), "", 25.0, 26.0, std::nullopt},
        // Before the first clip the phrase starts with that clip.
        {"overlapping the first clip's start", startsLate, "1/25s", 5.0, 12.0, Expected{"Late", "0s", "2s"}},
        {"wholly before the first clip", startsLate, "1/25s", 5.0, 8.0, Expected{"Late", "0s", "1/25s"}},
        {"wholly before the first clip without frames", startsLate, "", 5.0, 8.0, std::nullopt},
        {"time that is not a number", testing::twoClipSpine(), "1/25s", nan, 3.0, std::nullopt},
        {"time beyond any frame count", testing::twoClipSpine(), "1/25s", 1.0, 1e300, std::nullopt},
    };
    // Without a frame duration times are rounded to milliseconds: 2.0004 becomes 2.000 and 4.4006
    // becomes 4.401, a length of 2401/1000s. There is then no shortest length to fall back on, so
    // a phrase that comes out with no length is left out instead of getting one frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(c.spine, c.frame));
        insert(document, {makePhrase({"Hello"}, c.start, c.end)}, SubtitleTitleStyle::plain);
        std::vector<XMLElement> titles = subtitleTitles(document);
        // A phrase that is left out is no error: the insertion returns normally and simply writes
        // no title.
        if (!c.expected) {
            EXPECT_TRUE(titles.empty());
            continue;
        }
        ASSERT_EQ(titles.size(), 1u);
        // The parent tells which clip took the title, which matters at second 10, where A ends and
        // B begins.
        EXPECT_EQ(attr(*titles[0].parent()->asElement(), "name"), c.expected->clip);
        EXPECT_EQ(attr(titles[0], "offset"), c.expected->offset);
        EXPECT_EQ(attr(titles[0], "duration"), c.expected->duration);
    }
}

// A phrase that starts outside every clip is moved onto the nearest clip's
// edge frame; several of them, or one meeting a phrase shown at its own time,
// must not stack there on one lane where none can be read. Each such phrase
// is counted, written or not; those not written are counted as left out.
TEST(TitleWriterTest, PhrasesOutsideEveryClipNeverShareAFrameAndAreCounted)
{
    // The phrases at 5-8 s and 6-7 s both end before this clip begins, so both are drawn to its
    // first frame.
    const std::string startsLate = R"(<asset-clip ref="r2" offset="10s" name="Late" start="0s" duration="10s"/>)";
    struct Case {
        const char* name;
        std::string spine;
        std::vector<std::pair<double, double>> phrases;
        std::vector<std::string> offsets; // of the titles written, in document order
        std::int64_t unplaced;
        std::int64_t omitted;
    };
    // Phrases shown at their own time win over moved ones, whatever the order of the list: 25-26 s
    // comes first but gives way to 19-20 s, which already covers B's last frame. Among moved
    // phrases the first in the list keeps the frame, so of three past the end one is written and
    // two are omitted, while all three count as unplaced. A phrase ending exactly at 20 s still
    // lies inside and is not counted.
    const std::vector<Case> cases = {
        {"all at their time", twoClipSpine(), {{1, 2}, {19, 20}}, {"3601s", "3619s"}, 0, 0},
        {"one past the end", twoClipSpine(), {{1, 2}, {25, 26}}, {"3601s", "90499/25s"}, 1, 0},
        {"three past the end", twoClipSpine(), {{25, 26}, {30, 31}, {40, 41}}, {"90499/25s"}, 3, 2},
        {"past the end onto a phrase at its time", twoClipSpine(), {{25, 26}, {19, 20}, {30, 31}}, {"3619s"}, 2, 2},
        {"before the first clip onto a phrase at its time", startsLate, {{5, 8}, {10, 12}}, {"0s"}, 1, 1},
        {"before the first clip, twice", startsLate, {{5, 8}, {6, 7}, {15, 16}}, {"0s", "5s"}, 2, 1},
        {"not a number", twoClipSpine(), {{std::numeric_limits<double>::quiet_NaN(), 3}, {1, 2}}, {"3601s"}, 1, 1},
    };
    for (const Case& c : cases) {
        // Plain writes one item per phrase and karaoke adds a gradient clip and a divider, yet the
        // counts and the title offsets must be the same for both.
        for (SubtitleTitleStyle style : {SubtitleTitleStyle::plain, SubtitleTitleStyle::karaokeGradient}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::string(rawValue(style)));
            TemporaryFolder folder;
            FCPXMLDocument document = loadDocument(folder, titleProject(c.spine, "1/25s"));
            std::vector<SubtitlePhrase> phrases;
            for (const auto& [start, end] : c.phrases) {
                phrases.push_back(spokenPhrase("Hello there", start, end));
            }
            // Calls the writer directly, because the counts checked next are not returned by the
            // insert helper.
            const SubtitleInsertionResult result =
                TitleWriter::insertSubtitles(document.document(), phrases, FCPXMLDocument::defaultBasicTitleUID, 1, style, "DejaVu Sans");
            EXPECT_EQ(result.unplacedPhraseCount, c.unplaced);
            EXPECT_EQ(result.omittedPhraseCount, c.omitted);
            std::vector<std::string> offsets;
            for (const XMLElement& title : subtitleTitles(document)) {
                offsets.push_back(attr(title, "offset"));
            }
            // Both lists are sorted the same way, so the comparison covers which offsets were
            // written and how often, not their order.
            std::sort(offsets.begin(), offsets.end());
            std::vector<std::string> expected = c.offsets;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(offsets, expected);
            expectValidProject(document.document().xmlData());
        }
    }
}

// The document's forwarder keeps returning the divider count and hands what
// the insertion did to callers that ask.
TEST(TitleWriterTest, DocumentReportsUnplacedPhrases)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, titleProject(twoClipSpine(), "1/25s"));
    SubtitleInsertionResult inserted;
    // The first phrase lies in A. The second is moved to B's last frame, and the third would land
    // on that same frame, so it is omitted.
    const std::vector<SubtitlePhrase> phrases = {makePhrase({"a"}, 1, 2), makePhrase({"b"}, 25, 26), makePhrase({"c"}, 30, 31)};
    EXPECT_EQ(document.insertSubtitles(phrases, FCPXMLDocument::defaultBasicTitleUID, 1, SubtitleTitleStyle::basic, "Avenir Next",
                                       std::nullopt, &inserted),
              2); // A's title and B's edge frame each get a divider
    EXPECT_EQ(inserted.dividerCount, 2);
    EXPECT_EQ(inserted.unplacedPhraseCount, 2);
    EXPECT_EQ(inserted.omittedPhraseCount, 1);
    // Three phrases less the one omitted. The dividers are titles too, but are not counted here.
    EXPECT_EQ(subtitleTitles(document).size(), 2u);
}

// Each clip that receives titles gets one divider, running from the start of its earliest title to
// the end of its latest, gaps included.
TEST(TitleWriterTest, DividerSpansEachClipsTitles)
{
    struct Case {
        const char* name;
        std::vector<SubtitlePhrase> phrases;
        // (clip, offset, duration) of each Custom title, in document order.
        std::vector<std::vector<std::string>> dividers;
    };
    // In A the titles lie at 2-3 s and 5-6 s, so the divider starts at 3602s and lasts 4 s, across
    // the two empty seconds between them. The phrases are given last first, which shows that the
    // span is taken from the times and not from the order of the list.
    const std::vector<Case> cases = {
        {"two clips, phrases out of order",
         {makePhrase({"c"}, 12, 13), makePhrase({"b"}, 5, 6), makePhrase({"a"}, 2, 3)},
         {{"A", "3602s", "4s"}, {"B", "3612s", "1s"}}},
        {"one-frame title", {makePhrase({"a"}, 5, 5)}, {{"A", "3605s", "1/25s"}}},
        {"after the timeline's end", {makePhrase({"a"}, 25, 26)}, {{"B", "90499/25s", "1/25s"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(testing::twoClipSpine()));
        EXPECT_EQ(insert(document, c.phrases, SubtitleTitleStyle::basic), static_cast<std::int64_t>(c.dividers.size()));
        std::vector<std::vector<std::string>> dividers;
        for (const XMLElement& custom : elements(document, "//title[@name = 'Custom']")) {
            dividers.push_back({attr(*custom.parent()->asElement(), "name"), attr(custom, "offset"), attr(custom, "duration")});
            // Custom is the second effect declared, after Basic Title on r3, hence r4. The start
            // stays 3600s in clip B too, whose source begins at 3610 s, so it does not come from
            // the clip.
            EXPECT_EQ(describe(custom), "title ref=r4 lane=1 offset=" + attr(custom, "offset") +
                                            " name=Custom start=3600s duration=" + attr(custom, "duration"));
            std::vector<std::string> children;
            for (const XMLElement& child : custom.childElements()) {
                children.push_back(describe(child));
            }
            // The text child is listed by its bare name because it has no attributes: a divider
            // shows no words and points to no text style.
            EXPECT_EQ(children, (std::vector<std::string>{
                                    "param name=Alignment key=9999/10199/10201/2/354/1002961760/401 value=1 (Center)",
                                    "param name=Out Sequencing key=9999/10199/10201/4/10233/201/202 value=0 (To)",
                                    "text",
                                }));
            // Written after every subtitle title of its clip.
            EXPECT_EQ(custom.parent()->asElement()->childElements().back(), custom);
        }
        EXPECT_EQ(dividers, c.dividers);
        testing::expectValidProject(document.document().xmlData());
    }
}

// Each new title takes the lowest free ts number. An id used twice would leave a text-style
// reference open to two definitions.
TEST(TitleWriterTest, TextStyleIDsAreNeverReused)
{
    // Leaves a gap at ts2, which tells filling gaps apart from counting on after the highest
    // number: the new ids are ts2, then ts4 and ts5.
    const std::string existing = R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="10s">
    <title ref="r1" lane="1" offset="3600s" name="Old" start="3600s" duration="1s">
        <text><text-style ref="ts1">Old</text-style><text-style ref="ts3">er</text-style></text>
        <text-style-def id="ts1"><text-style font="Helvetica"/></text-style-def>
        <text-style-def id="ts3"><text-style font="Helvetica"/></text-style-def>
    </title>
</asset-clip>)";
    struct Case {
        const char* name;
        std::string spine;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"fresh document", kOneClip, {"ts1", "ts2", "ts3"}},
        {"ts1 and ts3 taken", existing, {"ts2", "ts4", "ts5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(c.spine));
        insert(document, {makePhrase({"a"}, 1, 2), makePhrase({"b"}, 3, 4), makePhrase({"c"}, 5, 6)}, SubtitleTitleStyle::basic);
        std::vector<std::string> ids;
        for (const XMLElement& title : subtitleTitles(document)) {
            // The title that was already in the spine is matched by the same query, and its ids
            // are not the writer's.
            if (attr(title, "name") == "Old") {
                continue;
            }
            XMLElement definition = elements(title, "./text-style-def")[0];
            XMLElement reference = elements(title, "./text/text-style")[0];
            // The text and its definition must carry the same id, or the title would lose its
            // font.
            EXPECT_EQ(attr(reference, "ref"), attr(definition, "id"));
            ids.push_back(attr(definition, "id"));
        }
        EXPECT_EQ(ids, c.ids);
    }

    TemporaryFolder folder;
    FCPXMLDocument interview = loadDocument(folder, testing::interviewProject(folder / "media"));
    insert(interview, {makePhrase({"a"}, 1, 2)}, SubtitleTitleStyle::plain);
    // Finds the title by the name the writer gives it, so titles the project already has cannot be
    // taken for it.
    EXPECT_EQ(attr(elements(interview, "//title[@name = 'a - Basic Title']/text-style-def")[0], "id"), "ts2");
}

// Pins what a title is made of: its attributes, its params, its text style and the order of its
// children. Descriptions list attributes in document order, so a changed attribute order fails
// too.
TEST(TitleWriterTest, TitleElementsPerStyle)
{
    const std::vector<std::string> styledParams = {
        "param name=Position key=9999/999166631/999166633/1/100/101 value=0 -300",
        "param name=Flatten key=9999/999166631/999166633/2/351 value=1",
        "param name=Alignment key=9999/999166631/999166633/2/354/999169573/401 value=1 (Center)",
        "param name=Wrap Mode key=9999/999166631/999166633/5/999166635/21/25/5 value=1 (Repeat)",
        "param name=Blur key=9999/999166631/999166633/5/999166635/21/75 value=9.07 9.07",
        "param name=Color key=9999/999166631/999166633/5/999166635/38/40 value=1.00312 0.985382 0.981567",
        "param name=Wrap Mode key=9999/999166631/999166633/5/999166635/38/42/5 value=1 (Repeat)",
        "param name=Radius key=9999/999166631/999166633/5/999166635/38/45 value=1",
        "param name=Blur key=9999/999166631/999166633/5/999166635/38/77 value=2.06 2.06",
    };
    // A plain title keeps just Flatten and Alignment, taken from the list above by position.
    // Adding or moving an entry there changes what is expected here.
    const std::vector<std::string> plainParams = {styledParams[1], styledParams[2]};
    // Kept apart because the shadow stands between fontColor and alignment in the styled text
    // styles and is absent from the plain one.
    const std::string shadow = " shadowColor=0 0 0 0.75 shadowOffset=5 315 shadowBlurRadius=18.14";
    struct Case {
        const char* name;
        SubtitleTitleStyle style;
        std::optional<KaraokeGradientSettings> karaoke;
        std::vector<std::string> params;
        std::string textStyle;
        bool filter;
    };
    // Every case passes Avenir Next as the font, but what is written depends on the style. Plain
    // ignores it for Helvetica at 63. Karaoke takes font and size from its settings when it has
    // them, here Gill Sans at 72.5, and otherwise falls back to the passed font at 84 like the
    // other styled titles.
    const std::vector<Case> cases = {
        {"plain", SubtitleTitleStyle::plain, std::nullopt, plainParams,
         "text-style font=Helvetica fontSize=63 fontFace=Regular fontColor=1 1 1 1 alignment=center", false},
        {"basic", SubtitleTitleStyle::basic, std::nullopt, styledParams,
         "text-style font=Avenir Next fontSize=84 fontFace=Regular fontColor=1 1 1 1" + shadow + " alignment=center", false},
        {"focus blur", SubtitleTitleStyle::focusBlur, std::nullopt, styledParams,
         "text-style font=Avenir Next fontSize=84 fontFace=Regular fontColor=1 1 1 1" + shadow + " alignment=center", true},
        {"karaoke with settings", SubtitleTitleStyle::karaokeGradient, KaraokeGradientSettings("Gill Sans", 72.5, 18, 10, 4, 1.6, 0.892),
         styledParams, "text-style font=Gill Sans fontSize=72.5 fontFace=Regular fontColor=1 1 1 1" + shadow + " alignment=center", true},
        {"karaoke without settings", SubtitleTitleStyle::karaokeGradient, std::nullopt, styledParams,
         "text-style font=Avenir Next fontSize=84 fontFace=Regular fontColor=1 1 1 1" + shadow + " alignment=center", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip));
        // The end at 2.4 s is exactly frame 60 and the start frame 25, so the length is 35 frames
        // or 7/5s, with no rounding involved.
        insert(document, {testing::spokenPhrase("Hello world", 1, 2.4)}, c.style, 1, "Avenir Next", c.karaoke);
        std::vector<XMLElement> titles = subtitleTitles(document);
        ASSERT_EQ(titles.size(), 1u);
        const XMLElement& title = titles[0];
        // The lane is read back from the title itself because it differs from style to style and
        // is checked in the lane tests.
        EXPECT_EQ(describe(title),
                  "title ref=r3 lane=" + attr(title, "lane") + " offset=3601s name=Hello world - Basic Title start=3600s duration=7/5s");

        std::vector<std::string> params;
        for (const XMLElement& param : elements(title, "./param")) {
            params.push_back(describe(param));
        }
        EXPECT_EQ(params, c.params);
        // Parentheses matter: they make a list of that many entries, each reading param. The
        // params come first, then the text and its style definition, and the Focus filter last
        // where the style has one.
        std::vector<std::string> expectedChildren(c.params.size(), "param");
        expectedChildren.insert(expectedChildren.end(), {"text", "text-style-def"});
        if (c.filter) {
            expectedChildren.push_back("filter-video");
        }
        EXPECT_EQ(childNames(title), expectedChildren);

        EXPECT_EQ(describe(elements(title, "./text/text-style")[0]), "text-style ref=ts1");
        EXPECT_EQ(elements(title, "./text/text-style")[0].stringValue(), "Hello world");
        EXPECT_EQ(describe(elements(title, "./text-style-def")[0]), "text-style-def id=ts1");
        EXPECT_EQ(describe(elements(title, "./text-style-def/text-style")[0]), c.textStyle);
    }
}

// The name comes from the first line alone, while the text joins all lines with line breaks.
TEST(TitleWriterTest, NamesAndTextsFromTheLines)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string titleName, text;
    };
    // Characters that XML forbids are dropped, and so is the noncharacter U+FFFF. Bytes that are
    // not valid UTF-8 become the replacement character U+FFFD, written EF BF BD, so the reader can
    // see that something stood there. The noncharacter's literal is split in two because a hex
    // escape would otherwise take in the letter b that follows it.
    const std::vector<Case> cases = {
        {"two lines", {"Hello", "world"}, "Hello - Basic Title", "Hello\nworld"},
        {"no lines", {}, "Субтитр - Basic Title", ""},
        {"Cyrillic", {"Привет, мир"}, "Привет, мир - Basic Title", "Привет, мир"},
        // Characters XML cannot carry are cleaned, never fatal.
        {"control characters", {"\x01Hi\x0B there\x1F"}, "Hi there - Basic Title", "Hi there"},
        {"ill-formed UTF-8",
         {"bad \xFF byte", "cut \xD0"},
         "bad \xEF\xBF\xBD byte - Basic Title",
         "bad \xEF\xBF\xBD byte\ncut \xEF\xBF\xBD"},
        {"noncharacters",
         {"a\xEF\xBF\xBF"
          "b"},
         "ab - Basic Title",
         "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip));
        // The phrase under test stands between two ordinary ones, so index 1 is reached only if
        // all three are written in order. The control character in the font name checks that
        // attributes are cleaned as well as text.
        insert(document, {makePhrase({"first"}, 0, 1), makePhrase(c.lines, 1, 2), makePhrase({"last"}, 2, 3)}, SubtitleTitleStyle::basic, 1,
               "Avenir\x07 Next");
        std::vector<XMLElement> titles = subtitleTitles(document);
        ASSERT_EQ(titles.size(), 3u);
        EXPECT_EQ(attr(titles[1], "name"), c.titleName);
        EXPECT_EQ(elements(titles[1], "./text/text-style")[0].stringValue(), c.text);
        EXPECT_EQ(attr(elements(titles[1], "./text-style-def/text-style")[0], "font"), "Avenir Next");
        testing::expectValidProject(document.document().xmlData());
    }
}

// In a clip connected items come before markers and filters, so new titles cannot simply be added
// at the end.
TEST(TitleWriterTest, TitlesGoBeforeMarkersAndFilters)
{
    const std::string spine = R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="10s"><!-- note -->
    <asset-clip ref="r2" lane="-1" offset="3600s" start="0s" duration="1s"/>
    <marker start="3601s" duration="1/25s" value="M"/>
    <filter-video ref="r1" name="Look"/>
</asset-clip>)";
    struct Case {
        SubtitleTitleStyle style;
        std::vector<std::string> children;
    };
    // New items follow the connected clip that is already there and stop ahead of the marker. For
    // karaoke they are the gradient clip, its title and then the Custom divider. The note in the
    // spine is no element and so does not appear in the lists.
    const std::vector<Case> cases = {
        {SubtitleTitleStyle::plain, {"asset-clip", "title", "marker", "filter-video"}},
        {SubtitleTitleStyle::focusBlur, {"asset-clip", "title", "title", "marker", "filter-video"}},
        {SubtitleTitleStyle::karaokeGradient, {"asset-clip", "video", "title", "title", "marker", "filter-video"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.style)));
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(spine));
        insert(document, {testing::spokenPhrase("Hi there", 1, 2)}, c.style, 1, "DejaVu Sans");
        XMLElement clip = elements(document, "//spine/asset-clip")[0];
        EXPECT_EQ(childNames(clip), c.children);
    }

    // Directly: an anchor without such children takes the item last.
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip));
    XMLElement clip = elements(document, "//spine/asset-clip")[0];
    EditJournal journal;
    XMLElement marker = document.document().createElement("marker");
    // The marker goes through the same call just to put it in the clip: with nothing there to stay
    // ahead of, it lands last. The title that follows must then be placed before it, which gives
    // title, marker.
    TitleWriter::insertAnchoredTitle(marker, clip, journal);
    XMLElement title = document.document().createElement("title");
    TitleWriter::insertAnchoredTitle(title, clip, journal);
    EXPECT_EQ(childNames(clip), (std::vector<std::string>{"title", "marker"}));
}

TEST(TitleWriterTest, AnimatedStylesCarryTheirAnimations)
{
    // The Focus filter of each title and the gradient clip of each karaoke
    // phrase are TitleAnimation's, made with the effect resources declared for
    // them, the title's place and length, the phrase as spoken and the
    // project's frame grid and picture size.
    const SubtitlePhrase spoken = spokenPhrase("Hello karaoke world", 1.0, 3.0);
    // The second phrase has neither lines nor words, and the third has a blank line with one
    // spoken word. Both must still get a title and a gradient clip.
    const std::vector<SubtitlePhrase> phrases = {spoken, makePhrase({}, 4, 5), makePhrase({"   "}, 6, 7, {SpokenWord("x", 6, 7)})};
    const KaraokeGradientSettings settings = karaokeSettings();
    for (SubtitleTitleStyle style : {SubtitleTitleStyle::focusBlur, SubtitleTitleStyle::karaokeGradient}) {
        SCOPED_TRACE(std::string(rawValue(style)));
        TemporaryFolder folder;
        // The picture size differs from the fixture's default of 1920 by 1080, so a size that is
        // not read from the project changes the expected clip.
        FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip, "1/25s", R"(width="3840" height="2160")"));
        insert(document, phrases, style, 1, "DejaVu Sans", settings);
        platform::XMLDocument& xml = document.document();

        std::vector<XMLElement> titles = subtitleTitles(document);
        ASSERT_EQ(titles.size(), 3u);
        // Created but never put into the project, so it only serves to hold the filter for
        // comparison.
        XMLElement expectedTitle = xml.createElement("title");
        // Focus is r5 in both styles, as it is declared after Basic Title and Custom. The 2 s are
        // the phrase's length from 1 to 3 s, and 1/25 s is the project's frame.
        TitleAnimation::addFocusBlur(xml, expectedTitle, "r5", RationalTime(2, 1), RationalTime(1, 25));
        EXPECT_EQ(elements(titles[0], "./filter-video")[0].xmlString(), expectedTitle.childElements()[0].xmlString());

        std::vector<XMLElement> clips = elements(document, "//video[@name = 'Karaoke Gradient']");
        if (style != SubtitleTitleStyle::karaokeGradient) {
            EXPECT_TRUE(clips.empty());
            continue;
        }
        // One per phrase, those without words too.
        ASSERT_EQ(clips.size(), 3u);
        EXPECT_EQ(document.karaokeGradientCount(), 3);
        // Built by the same function the writer's clip is compared against, so this checks the
        // values handed over, not the animation itself. The offset is the clip's start at 3600 s
        // plus 1 s.
        XMLElement expectedClip =
            TitleAnimation::makeKaraokeGradientClip(xml, karaokeClipInput(spoken, settings, RationalTime(3601, 1), RationalTime(2, 1),
                                                                          RationalTime(1, 25), SequenceSize{3840, 2160}));
        EXPECT_EQ(clips[0].xmlString(), expectedClip.xmlString());
        expectValidProject(xml.xmlData());
    }
}

// Looks for short titles whose keyframes would fall on the same time or run backwards, across
// several frame lengths and with no frame grid at all.
TEST(TitleWriterTest, ManyShortKaraokePhrasesStayValid)
{
    // With quarter-second frames most of the lengths below are shorter than one frame. The last
    // entry leaves the grid out altogether.
    for (const char* frame : {"1/25s", "1001/30000s", "1/4s", ""}) {
        SCOPED_TRACE(frame);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, titleProject(twoClipSpine(), frame));
        std::vector<SubtitlePhrase> phrases;
        double start = 0.0;
        // The 0.37 s gap is longer than the longest frame, so neighbouring phrases do not start on
        // the same frame. Lengths and gaps add up to 8.6 s, which keeps all eleven inside the
        // first clip.
        for (double length : {0.0, 0.01, 0.03, 0.05, 0.07, 0.11, 0.2, 0.26, 0.5, 1.3, 2.0}) {
            phrases.push_back(spokenPhrase("one two three", start, start + length));
            start += length + 0.37;
        }
        // At 25 frames a second 19.99 s is frame 499.75, nearest to frame 500, where the timeline
        // ends. The phrase must still get a title.
        phrases.push_back(spokenPhrase("past the end", 19.99, 25.0));
        insert(document, phrases, SubtitleTitleStyle::karaokeGradient, 1, "DejaVu Sans");
        // Reads the first character of the frame text, which is the terminator when the text is
        // empty.
        std::string expected = *frame ? "12" : "11"; // without frames the zero-length phrase has no title
        EXPECT_EQ(std::to_string(document.karaokeGradientCount()), expected);
        expectValidProject(document.document().xmlData());
    }
}

// Titles belong in the clips of the project's own spine. The media of a compound clip sits in the
// resources and has a spine of its own, which must stay untouched.
TEST(TitleWriterTest, TitlesStayOnTheProjectTimeline)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::interviewProject(folder / "media"));
    // The phrases fall into different clips, so there are two dividers.
    EXPECT_EQ(insert(document, {makePhrase({"a"}, 1, 2), makePhrase({"b"}, 20, 21)}, SubtitleTitleStyle::basic), 2);
    EXPECT_TRUE(elements(document, "//resources//title").empty());
    XMLElement compound = elements(document, "//library//spine/ref-clip")[0];
    // The subtitle title and its Custom divider, in that order, so the first one read below is the
    // subtitle.
    EXPECT_EQ(elements(compound, "./title").size(), 2u);
    // The ref-clip starts at 17 s with no "start": 3 s into it.
    EXPECT_EQ(attr(elements(compound, "./title")[0], "offset"), "3s");
    // Its Basic Title resource is reused, not declared again.
    EXPECT_EQ(attr(subtitleTitles(document).back(), "ref"), "r8");
    testing::expectValidProject(document.document().xmlData());
}

// A failed insertion leaves no trace: after the exception the document must read exactly as
// before, with no effect, title or id left in it.
TEST(TitleWriterTest, FailureLeavesTheDocumentAsItWas)
{
    struct Case {
        const char* name;
        std::string xml;
    };
    // The first project has a clip but nowhere to declare an effect. The second has its resources,
    // but its clip's duration is a word and cannot be read as a time.
    const std::vector<Case> cases = {
        {"no resources", R"(<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version="1.11"><library><event><project name="P"><sequence duration="10s"><spine>
<asset-clip offset="0s" name="A" duration="10s"/></spine></sequence></project></event></library></fcpxml>
)"},
        {"malformed clip time", titleProject(R"(<asset-clip ref="r2" offset="0s" name="A" start="3600s" duration="ten"/>)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, c.xml);
        std::string before = document.document().xmlData();
        EXPECT_ANY_THROW(insert(document, {makePhrase({"a"}, 1, 2)}, SubtitleTitleStyle::karaokeGradient));
        EXPECT_EQ(document.document().xmlData(), before);
    }

    // The loop accepts any exception. This part pins which one is thrown when the resources are
    // missing, so that callers can tell the cause.
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, cases[0].xml);
    try {
        insert(document, {makePhrase({"a"}, 1, 2)}, SubtitleTitleStyle::plain);
        // Returns from the test at once. Without it, an insertion that wrongly succeeds would pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const FCPXMLError& error) {
        EXPECT_EQ(error, FCPXMLError::missingElement("//resources"));
    }
}

// An effect that is already declared under the same uid is used again. Otherwise a new one takes
// the lowest free r number in the document.
TEST(TitleWriterTest, EffectResourcesTakeFreeIDs)
{
    const std::string basic(FCPXMLDocument::defaultBasicTitleUID);
    const std::string custom(FCPXMLDocument::customTitleUID);
    struct Case {
        const char* name;
        std::string resources;
        std::string spine;
        std::vector<std::string> uids;
        std::vector<std::string> ids;
        std::size_t effects; // effect elements afterwards
    };
    // An effect without an id cannot be referred to, so a second one is declared beside it as r1.
    // With r1 and r3 taken, Basic Title gets r2 and Custom r4, and asking for Basic Title again
    // returns r2 without a new element. In the last case r2 belongs to a text style in the spine,
    // so the effect takes r3: ids are unique across the whole document, not just in the resources.
    const std::vector<Case> cases = {
        {"existing effect reused", R"(<effect id="r7" name="Basic Title" uid=")" + basic + R"("/>)", "", {basic}, {"r7"}, 1},
        {"matching effect without an id", R"(<effect name="Basic Title" uid=")" + basic + R"("/>)", "", {basic}, {"r1"}, 2},
        {"after a format and an asset", R"(<format id="r1"/><asset id="r2"/>)", "", {basic}, {"r3"}, 1},
        {"gaps filled, then reused", R"(<format id="r1"/><format id="r3"/>)", "", {basic, custom, basic}, {"r2", "r4", "r2"}, 2},
        {"ids used outside the resources",
         R"(<format id="r1"/>)",
         R"(<title ref="r1" offset="0s" duration="1s"><text-style-def id="r2"/></title>)",
         {basic},
         {"r3"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, testing::projectDocument(c.resources, c.spine));
        XMLElement resources = elements(document, "//resources")[0];
        EditJournal journal;
        std::vector<std::string> ids;
        // The second request of a case is the Custom effect, so its position picks the name.
        for (std::size_t i = 0; i < c.uids.size(); ++i) {
            ids.push_back(
                TitleWriter::ensureTitleEffect(document.document(), resources, c.uids[i], i == 1 ? "Custom" : "Basic Title", journal));
        }
        EXPECT_EQ(ids, c.ids);
        std::vector<XMLElement> effects = elements(document, "//resources/effect");
        EXPECT_EQ(effects.size(), c.effects);
        // Exactly these three attributes in this order. It holds for a reused effect too, because
        // the fixture writes them the same way.
        EXPECT_EQ(describe(effects.back()), "effect id=" + attr(effects.back(), "id") + " name=" + attr(effects.back(), "name") +
                                                " uid=" + attr(effects.back(), "uid"));
        EXPECT_EQ(resources.childElements().back(), effects.back());
    }
}

// This title goes straight onto the spine after the clips, not into one of them. Its offset is
// written as given, 3600s, with no clip's start added and no start attribute.
TEST(TitleWriterTest, BasicTitleOnTheSpine)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, titleProject(kOneClip));
    TitleWriter::insertBasicTitle(document.document(), TitleInsertion{"Hello", RationalTime(3600, 1), RationalTime(5, 2), 1},
                                  FCPXMLDocument::defaultBasicTitleUID);
    XMLElement title = elements(document, "//spine")[0].childElements().back();
    EXPECT_EQ(describe(title), "title ref=r3 lane=1 offset=3600s name=Basic Title duration=5/2s");
    EXPECT_EQ(describe(elements(title, "./text/text-style")[0]), "text-style ref=ts1");
    EXPECT_EQ(elements(title, "./text/text-style")[0].stringValue(), "Hello");
    EXPECT_EQ(describe(elements(title, "./text-style-def")[0]), "text-style-def id=ts1");
    // No colour and no shadow, and a size of 48: this style is separate from the plain subtitle's,
    // which has Helvetica at 63.
    EXPECT_EQ(describe(elements(title, "./text-style-def/text-style")[0]),
              "text-style font=Helvetica fontSize=48 fontFace=Regular alignment=center");
    EXPECT_EQ(effectNames(document), std::vector<std::string>{"Basic Title"});

    // A second one does not define "ts1" again.
    TitleWriter::insertBasicTitle(document.document(), TitleInsertion{"Again", RationalTime(3605, 1), RationalTime(1, 1), 1},
                                  FCPXMLDocument::defaultBasicTitleUID);
    XMLElement second = elements(document, "//spine")[0].childElements().back();
    EXPECT_EQ(attr(elements(second, "./text-style-def")[0], "id"), "ts2");
    // Still one entry after two titles: the second refers to the effect declared for the first.
    EXPECT_EQ(effectNames(document), std::vector<std::string>{"Basic Title"});
    testing::expectValidProject(document.document().xmlData());
}

// A length must be above zero, and there must be a spine to write to. Each failure names its cause
// and leaves the document as it was.
TEST(TitleWriterTest, BasicTitleFailuresChangeNothing)
{
    struct Case {
        const char* name;
        std::string xml;
        RationalTime duration;
        FCPXMLError error;
    };
    // A default RationalTime is zero, which is refused just like a negative length. The last
    // project has resources and a sequence but no spine, so with a valid duration the missing
    // spine is what gets reported.
    const std::vector<Case> cases = {
        {"zero duration", titleProject(kOneClip), RationalTime(), FCPXMLError::invalidAttribute("title", "duration")},
        {"negative duration", titleProject(kOneClip), RationalTime(-1, 2), FCPXMLError::invalidAttribute("title", "duration")},
        {"no spine", R"(<fcpxml version="1.11"><resources/><library><event><project><sequence duration="1s"/>
</project></event></library></fcpxml>)",
         RationalTime(1, 1), FCPXMLError::missingElement("//sequence/spine")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, c.xml);
        std::string before = document.document().xmlData();
        try {
            TitleWriter::insertBasicTitle(document.document(), TitleInsertion{"Hello", RationalTime(3600, 1), c.duration, 1},
                                          FCPXMLDocument::defaultBasicTitleUID);
            // Records the failure and goes on, so the comparison below still runs, as do the
            // remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const FCPXMLError& error) {
            EXPECT_EQ(error, c.error);
        }
        // Compared after the exception, which catches an effect declared before the duration or
        // the spine was checked.
        EXPECT_EQ(document.document().xmlData(), before);
    }
}

} // namespace
} // namespace velmora
