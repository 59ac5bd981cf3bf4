/*
 * Checks what TimelineGeometry reads from an FCPXML document: frame size, frame duration and the
 * anchors of the main storyline. Each test loads a document through a temporary folder and
 * compares the results as exact rational times. Size and frame duration come from the format that
 * the first sequence refers to, with fallbacks when it is missing or unreadable. Anchors come from
 * the children of the spine, where a running cursor supplies the start of a clip that has no
 * offset.
 */
#include "VelmoraCore/TimelineGeometry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FCPXMLTestSupport.hpp"
#include "Printers.hpp"

namespace velmora {
namespace {

using testing::loadDocument;
using testing::TemporaryFolder;

TEST(TimelineGeometryTest, GeometryOfAnExport)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::interviewProject(folder / "media"));

    SequenceSize size = TimelineGeometry::sequenceDimensions(document.document());
    EXPECT_EQ(size.width, 3840);
    EXPECT_EQ(size.height, 2160);
    EXPECT_EQ(TimelineGeometry::sequenceFrameDuration(document.document()), RationalTime(1, 25));

    struct Expected {
        const char* kind;
        RationalTime start, end, sourceStart;
    };
    // In this project the anchors meet without holes: each start equals the end before it, from 0
    // to 30 s. The source start is independent of that position, so the first clip sits at 0 on
    // the timeline but at 3605 s in its source.
    const std::vector<Expected> expected = {
        {"asset-clip", RationalTime(0, 1), RationalTime(10, 1), RationalTime(3605, 1)},
        {"gap", RationalTime(10, 1), RationalTime(12, 1), RationalTime(3600, 1)},
        {"clip", RationalTime(12, 1), RationalTime(17, 1), RationalTime(10, 1)},
        {"ref-clip", RationalTime(17, 1), RationalTime(25, 1), RationalTime(0, 1)},
        {"asset-clip", RationalTime(25, 1), RationalTime(30, 1), RationalTime(5, 1)},
    };
    std::vector<StorylineAnchor> anchors = TimelineGeometry::storylineAnchors(document.document());
    // Stops the test on a wrong count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(anchors.size(), expected.size());
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(anchors[i].element.name(), expected[i].kind);
        EXPECT_EQ(anchors[i].timelineStart, expected[i].start);
        EXPECT_EQ(anchors[i].timelineEnd, expected[i].end);
        EXPECT_EQ(anchors[i].sourceStart, expected[i].sourceStart);
    }
    // The anchors are the document's own nodes, not copies.
    anchors[1].element.setAttribute("name", "Renamed");
    // Anchor 1 is the gap. Its new name shows up in a fresh query of the document, so a change
    // made through an anchor changes the project itself.
    EXPECT_EQ(document.document().nodes("//gap")[0].asElement()->attribute("name"), "Renamed");
}

// Width, height and frame duration fall back one by one: a bad width gives 1920 and a bad height
// 1080 while the other value is kept. An unusable frame duration gives nullopt rather than a
// default rate.
TEST(TimelineGeometryTest, DimensionsAndFrameDurationFallBack)
{
    struct Case {
        const char* name;
        std::string resources;
        std::string sequenceAttributes;
        double width, height;
        std::optional<RationalTime> frame;
    };
    // Two cases show how strict the parsing is. For "malformed frame duration", 1/25 lacks the
    // closing s, so the frame is nullopt although the width of 1280 from the same format still
    // counts. For "frame duration reduced", 100/2500s must equal 1/25. Format ids must match to
    // the letter, so neither "R1" nor "r1 " serves a sequence that asks for r1.
    const std::vector<Case> cases = {
        {"4K", R"(<format id="r1" width="3840" height="2160" frameDuration="1001/30000s"/>)", R"(format="r1" duration="1s")", 3840, 2160,
         RationalTime(1001, 30000)},
        {"frame duration reduced", R"(<format id="r1" frameDuration="100/2500s"/>)", R"(format="r1" duration="1s")", 1920, 1080,
         RationalTime(1, 25)},
        {"width not a number", R"(<format id="r1" width="abc" height="720"/>)", R"(format="r1" duration="1s")", 1920, 720, std::nullopt},
        {"height missing", R"(<format id="r1" width="1280"/>)", R"(format="r1" duration="1s")", 1280, 1080, std::nullopt},
        {"exponent and fraction", R"(<format id="r1" width="1.28e3" height="719.5"/>)", R"(format="r1" duration="1s")", 1280, 719.5,
         std::nullopt},
        {"blanks, infinities and hex are not numbers", R"(<format id="r1" width=" 1280" height="inf"/><format id="r2" width="0x500"/>)",
         R"(format="r1" duration="1s")", 1920, 1080, std::nullopt},
        {"malformed frame duration", R"(<format id="r1" width="1280" frameDuration="1/25"/>)", R"(format="r1" duration="1s")", 1280, 1080,
         std::nullopt},
        {"named format missing", R"(<format id="r2" width="1280" frameDuration="1/25s"/>)", R"(format="r1" duration="1s")", 1920, 1080,
         std::nullopt},
        {"no format reference", R"(<format id="r1" width="1280" frameDuration="1/25s"/>)", R"(duration="1s")", 1920, 1080, std::nullopt},
        {"id compared exactly", R"(<format id="R1" width="1280"/><format id="r1 " width="1000"/>)", R"(format="r1" duration="1s")", 1920,
         1080, std::nullopt},
        {"first matching format wins",
         R"(<format id="r1" width="1280" frameDuration="1/50s"/><format id="r1" width="640" frameDuration="1/25s"/>)",
         R"(format="r1" duration="1s")", 1280, 1080, RationalTime(1, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        // The spine is empty here because size and frame duration depend on the sequence's
        // attributes and the resources, not on clips.
        FCPXMLDocument document = loadDocument(folder, testing::projectDocument(c.resources, "", c.sequenceAttributes));
        SequenceSize size = TimelineGeometry::sequenceDimensions(document.document());
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        EXPECT_EQ(TimelineGeometry::sequenceFrameDuration(document.document()), c.frame);
    }
}

// The first sequence names r1, which the resources do not define. The result must be the fallback,
// not the 3840 of the second sequence's valid r2.
TEST(TimelineGeometryTest, OnlyTheFirstSequenceCounts)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, R"(<fcpxml version="1.13"><resources>
        <format id="r2" width="3840" height="2160" frameDuration="1/25s"/></resources><library><event name="E">
        <project name="One"><sequence format="r1" duration="1s"/></project>
        <project name="Two"><sequence format="r2" duration="1s"/></project></event></library></fcpxml>)");
    EXPECT_EQ(TimelineGeometry::sequenceDimensions(document.document()).width, 1920);
    EXPECT_EQ(TimelineGeometry::sequenceFrameDuration(document.document()), std::nullopt);

    TemporaryFolder empty;
    // With no sequence at all the same defaults apply and the anchor list is empty; nothing
    // throws.
    FCPXMLDocument noSequence = loadDocument(empty, R"(<fcpxml version="1.13"><resources/></fcpxml>)");
    EXPECT_EQ(TimelineGeometry::sequenceDimensions(noSequence.document()).height, 1080);
    EXPECT_EQ(TimelineGeometry::sequenceFrameDuration(noSequence.document()), std::nullopt);
    EXPECT_TRUE(TimelineGeometry::storylineAnchors(noSequence.document()).empty());
}

// Covers which spine children become anchors, where a clip without an offset lands, and which
// malformed times are refused.
TEST(TimelineGeometryTest, AnchorRules)
{
    using R = RationalTime;
    struct Span {
        const char* kind;
        R start, end, sourceStart;
    };
    struct Case {
        const char* name;
        std::string spine;
        std::vector<Span> expected;
    };
    // The cursor stands at the end of the last anchor. In the first case the gap ends at 5 s, so
    // the clip without offset runs from 5 to 8 s. In the second, the clip without duration is
    // skipped and the next one still starts at 2 s. In the third, the skipped sync-clip and
    // mc-clip do not move the cursor, so the ref-clip starts at 0 and not at 8 s. Overlapping
    // anchors keep document order and are not sorted by time.
    const std::vector<Case> cases = {
        {"gap, clip without offset, title on the spine",
         R"(<gap offset="0s" duration="5s"/><asset-clip ref="a" duration="3s"/><title ref="t" offset="1s" duration="1s"/>)",
         {{"gap", R(0, 1), R(5, 1), R(0, 1)}, {"asset-clip", R(5, 1), R(8, 1), R(0, 1)}}},
        {"a clip without duration is no anchor and leaves the cursor",
         R"(<asset-clip ref="a" duration="2s"/><asset-clip ref="a"/><clip duration="1s" start="7s"/>)",
         {{"asset-clip", R(0, 1), R(2, 1), R(0, 1)}, {"clip", R(2, 1), R(3, 1), R(7, 1)}}},
        {"other kinds are not anchors",
         R"(<sync-clip offset="0s" duration="4s"/><mc-clip offset="4s" duration="4s"/><audio offset="0s" duration="1s"/>
            <video offset="0s" duration="1s"/><ref-clip ref="c" duration="2s" start="1001/30000s"/>)",
         {{"ref-clip", R(0, 1), R(2, 1), R(1001, 30000)}}},
        {"overlaps stay as they are",
         R"(<asset-clip ref="a" offset="10s" duration="5s"/><gap offset="2s" duration="1s"/>)",
         {{"asset-clip", R(10, 1), R(15, 1), R(0, 1)}, {"gap", R(2, 1), R(3, 1), R(0, 1)}}},
        {"connected clips are not anchors",
         R"(<asset-clip ref="a" offset="0s" duration="5s"><asset-clip ref="b" lane="1" offset="0s" duration="2s"/></asset-clip>)",
         {{"asset-clip", R(0, 1), R(5, 1), R(0, 1)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", c.spine));
        std::vector<StorylineAnchor> anchors = TimelineGeometry::storylineAnchors(document.document());
        ASSERT_EQ(anchors.size(), c.expected.size());
        for (std::size_t i = 0; i < anchors.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(anchors[i].element.name(), c.expected[i].kind);
            EXPECT_EQ(anchors[i].timelineStart, c.expected[i].start);
            EXPECT_EQ(anchors[i].timelineEnd, c.expected[i].end);
            // A clip without a start attribute has a source start of 0.
            EXPECT_EQ(anchors[i].sourceStart, c.expected[i].sourceStart);
        }
    }

    // Unlike a malformed frame duration, which reads as absent, a malformed time on a spine
    // element throws. The three texts are a word, a number without the closing s, and decimal
    // seconds, one each for duration, offset and start.
    for (const char* spine : {R"(<gap duration="five"/>)", R"(<gap duration="1s" offset="0"/>)", R"(<gap duration="1s" start="1.0s"/>)"}) {
        SCOPED_TRACE(spine);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", spine));
        EXPECT_THROW((void)TimelineGeometry::storylineAnchors(document.document()), RationalTimeError);
    }
}

} // namespace
} // namespace velmora
