/*
 * Loads small FCPXML documents and checks what mediaAssets() and directlyResolvableMediaSlices()
 * read out of them. Resources become MediaAsset values, and spine clips that refer to a usable
 * asset become slices with a timeline position, a source timecode and an offset into the media.
 * Table tests wrap an XML fragment with projectDocument(), load it in a fresh temporary folder and
 * compare the result with expected values. Unusable assets and clips drop out quietly, while a
 * malformed time makes the whole call throw.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FCPXMLTestSupport.hpp"
#include "Printers.hpp"
#include "VelmoraCore/FCPXMLError.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::loadDocument;
using testing::TemporaryFolder;
using testing::writeFile;

TEST(FCPXMLDocumentMediaTest, AssetsOfAnExport)
{
    TemporaryFolder folder;
    fs::path media = folder / "media";
    FCPXMLDocument document = loadDocument(folder, testing::interviewProject(media));

    std::vector<MediaAsset> expected = {
        {"r2", "Interview A", media / "Interview A.mov", RationalTime(3600, 1), RationalTime(120, 1), true, 2, 48000},
        {"r4", "Интервью Б", media / "Интервью Б.mov", RationalTime(), RationalTime(60, 1), true, 1, 44100},
        {"r5", "B-roll", media / "B-roll.mov", RationalTime(), RationalTime(30, 1), true, std::nullopt, std::nullopt},
        {"r6", "Music", media / "Music.m4a", RationalTime(), RationalTime(180, 1), true, 2, 44100},
    };
    // Whole values are compared in document order. B-roll has audio although its channel count and
    // rate are unset, so missing numbers stay empty instead of becoming zero or switching hasAudio
    // off.
    EXPECT_EQ(document.mediaAssets(), expected);
}

TEST(FCPXMLDocumentMediaTest, AssetEdgeCases)
{
    struct Case {
        const char* name;
        std::string asset;
        std::optional<MediaAsset> expected; // empty: the asset is skipped
    };
    // The baseline for an asset that states nothing but id, name and source: default start, no
    // duration, audio assumed present, no channel count or rate. Cases then change just the fields
    // they are about.
    auto asset = [](const char* id, const char* name, fs::path url) {
        return MediaAsset{id, name, std::move(url), RationalTime(), std::nullopt, true, std::nullopt, std::nullopt};
    };
    // Takes the asset by value, so the change is made to a copy that goes straight into the table.
    auto with = [](MediaAsset a, auto change) {
        change(a);
        return a;
    };
    // A source must be a file URL or an absolute path: "/m/a.mov" is accepted, while "media/a.mov"
    // and a web address make the asset vanish from the list. A missing name is taken from the
    // decoded file name, so "Interview%20A.mov" gives "Interview A.mov". Among media-rep elements
    // a proxy is never used, even when it is the sole one.
    const std::vector<Case> cases = {
        {"proxy only", R"(<asset id="a" name="A"><media-rep kind="proxy-media" src="file:///m/p.mov"/></asset>)", std::nullopt},
        {"proxy then original",
         R"(<asset id="a" name="A"><media-rep kind="proxy-media" src="file:///m/p.mov"/><media-rep kind="original-media" src="file:///m/o.mov"/></asset>)",
         asset("a", "A", "/m/o.mov")},
        {"media-rep without kind", R"(<asset id="a" name="A"><media-rep src="file:///m/o.mov"/></asset>)", asset("a", "A", "/m/o.mov")},
        // Of the original and the kindless ones, the first in document order.
        {"without kind, then original",
         R"(<asset id="a" name="A"><media-rep kind="proxy-media" src="file:///m/p.mov"/><media-rep src="file:///m/k.mov"/><media-rep kind="original-media" src="file:///m/o.mov"/></asset>)",
         asset("a", "A", "/m/k.mov")},
        {"original, then without kind",
         R"(<asset id="a" name="A"><media-rep kind="original-media" src="file:///m/o.mov"/><media-rep src="file:///m/k.mov"/></asset>)",
         asset("a", "A", "/m/o.mov")},
        {"original without src falls back to the asset's",
         R"(<asset id="a" name="A" src="file:///m/old.mov"><media-rep kind="original-media"/></asset>)", asset("a", "A", "/m/old.mov")},
        {"src on the asset (older documents)", R"(<asset id="a" name="A" src="file:///m/old.mov"/>)", asset("a", "A", "/m/old.mov")},
        {"no id", R"(<asset name="A" src="file:///m/a.mov"/>)", std::nullopt},
        {"no source", R"(<asset id="a" name="A"/>)", std::nullopt},
        {"relative source", R"(<asset id="a" name="A" src="media/a.mov"/>)", std::nullopt},
        {"web source", R"(<asset id="a" name="A" src="https://example.com/a.mov"/>)", std::nullopt},
        {"name from the file", R"(<asset id="a" src="file:///m/Interview%20A.mov"/>)", asset("a", "Interview A.mov", "/m/Interview A.mov")},
        {"times", R"(<asset id="a" name="A" src="/m/a.mov" start="86486400/24000s" duration="3001/30000s"/>)",
         with(asset("a", "A", "/m/a.mov"),
              [](MediaAsset& m) {
                  // The XML says 86486400/24000s, which is the same 3603.6 s as 3603600/1000.
                  // Equality therefore has to hold by value, whatever terms the fraction was
                  // written in.
                  m.start = RationalTime(3603600, 1000);
                  m.duration = RationalTime(3001, 30000);
              })},
        {"hasAudio 0", R"(<asset id="a" name="A" src="/m/a.mov" hasAudio="0"/>)",
         with(asset("a", "A", "/m/a.mov"), [](MediaAsset& m) { m.hasAudio = false; })},
        {"hasAudio false is not 0", R"(<asset id="a" name="A" src="/m/a.mov" hasAudio="false"/>)", asset("a", "A", "/m/a.mov")},
        {"hasAudio empty", R"(<asset id="a" name="A" src="/m/a.mov" hasAudio=""/>)", asset("a", "A", "/m/a.mov")},
        {"integers with signs", R"(<asset id="a" name="A" src="/m/a.mov" audioChannels="+2" audioRate="-48000"/>)",
         with(asset("a", "A", "/m/a.mov"),
              [](MediaAsset& m) {
                  // A leading plus is accepted here, but a sign without digits or two signs in a
                  // row leave the field empty, as the "sign alone" case shows.
                  m.audioChannels = 2;
                  // The sign is kept and no range is imposed on the rate. The limit is the 64-bit
                  // integer: 9223372036854775807 is read, one more than that gives an empty field,
                  // and the asset itself survives either way.
                  m.audioRate = -48000;
              })},
        {"integers that are not", R"(<asset id="a" name="A" src="/m/a.mov" audioChannels="2.0" audioRate="48k"/>)",
         asset("a", "A", "/m/a.mov")},
        {"integer out of range, empty", R"(<asset id="a" name="A" src="/m/a.mov" audioChannels="9223372036854775808" audioRate=""/>)",
         asset("a", "A", "/m/a.mov")},
        {"largest integer", R"(<asset id="a" name="A" src="/m/a.mov" audioRate="9223372036854775807"/>)",
         with(asset("a", "A", "/m/a.mov"), [](MediaAsset& m) { m.audioRate = 9223372036854775807; })},
        {"sign alone", R"(<asset id="a" name="A" src="/m/a.mov" audioChannels="+" audioRate="+-1"/>)", asset("a", "A", "/m/a.mov")},
    };
    for (const Case& c : cases) {
        // Puts the case name into failure messages, since the checks below are shared by the whole
        // table.
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        // The empty second argument leaves the spine without clips, so nothing but the asset
        // fragment varies between cases.
        FCPXMLDocument document = loadDocument(folder, testing::projectDocument(c.asset, ""));
        std::vector<MediaAsset> assets = document.mediaAssets();
        if (c.expected) {
            // Stops the test before assets[0] is read from an empty list.
            ASSERT_EQ(assets.size(), 1u);
            EXPECT_EQ(assets[0], *c.expected);
        } else {
            EXPECT_TRUE(assets.empty());
        }
    }
}

TEST(FCPXMLDocumentMediaTest, MalformedAssetTimeFailsTheWholeCall)
{
    TemporaryFolder folder;
    // The first asset is well formed and the second has a space inside its duration. A call that
    // returned what it had read so far would yield asset "a"; the test demands an exception
    // instead. Malformed integers are treated more mildly and just become empty.
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument(R"(<asset id="a" src="/m/a.mov" start="0s"/>
        <asset id="b" src="/m/b.mov" start="0s" duration="5 s"/>)",
                                                                            ""));
    try {
        (void)document.mediaAssets();
        // Reached when the call returns normally. Without it, a call that threw nothing would pass
        // unnoticed.
        FAIL();
    } catch (const RationalTimeError& error) {
        // The error has to carry the offending text itself, which tells a user which value to look
        // for.
        EXPECT_EQ(error, RationalTimeError::invalidFormat("5 s"));
    }
}

TEST(FCPXMLDocumentMediaTest, SlicesOfAnExport)
{
    TemporaryFolder folder;
    fs::path media = folder / "media";
    FCPXMLDocument document = loadDocument(folder, testing::interviewProject(media));
    std::vector<MediaAsset> assets = document.mediaAssets();
    // The expected slices below copy assets[0] and assets[1], so the list must be known to be long
    // enough first.
    ASSERT_EQ(assets.size(), 4u);

    // Connected clips, the clip with nested audio, the gap, the compound clip
    // and the compound's own storyline give nothing.
    std::vector<TimelineMediaSlice> expected = {
        {assets[0], "Interview A", RationalTime(0, 1), RationalTime(3605, 1), RationalTime(5, 1), RationalTime(10, 1), "dialogue"},
        {assets[1], "Интервью Б", RationalTime(25, 1), RationalTime(6, 1), RationalTime(6, 1), RationalTime(4, 1), "dialogue.dialogue-1"},
    };
    // The media offset is the source timecode minus the asset's start. Interview A starts at 3600
    // s and is used from 3605 s, giving 5 s; the second asset starts at zero, so its timecode and
    // offset are both 6 s.
    EXPECT_EQ(document.directlyResolvableMediaSlices(), expected);
}

// A slice without its asset, so that table rows stay short. Rows fill it by position, and several
// neighbouring fields share the type RationalTime, so reordering them would silently swap
// expectations.
struct SliceExpectation {
    std::string clipName;
    RationalTime timelineStart;
    RationalTime sourceTimecode;
    RationalTime mediaOffset;
    RationalTime duration;
    // Empty braces in a row mean that the clip states no role.
    std::optional<std::string> role;
};

TEST(FCPXMLDocumentMediaTest, SliceRules)
{
    // Asset "a" starts at 3600 s to keep timecode and media offset apart. "mute" has no audio, "f"
    // spells it "false", which does not count as 0, and "open" has no duration to lend to a clip.
    const std::string assets = R"(
        <asset id="a" name="A" src="/m/a.mov" start="3600s" duration="20s" hasAudio="1"/>
        <asset id="mute" name="Mute" src="/m/mute.mov" start="0s" duration="20s" hasAudio="0"/>
        <asset id="f" name="F" src="/m/f.mov" start="0s" duration="20s" hasAudio="false"/>
        <asset id="open" name="Open" src="/m/open.mov"/>)";
    using R = RationalTime;
    struct Case {
        const char* name;
        std::string spine;
        std::vector<SliceExpectation> expected;
    };
    // Clips without an offset are placed at a running cursor, the end of the last slice produced.
    // An offset of 10s with a duration of 2s puts the next clip at 12 s. Skipped clips leave the
    // cursor alone: after five unusable ones the good clip still starts at 0. With audioStart
    // 3606s and audioDuration 8s the slice begins 6 s into the media and lasts 8 s, although the
    // clip itself says 3605s and 10s.
    const std::vector<Case> cases = {
        {"cursor advances over clips without offset",
         R"(<asset-clip ref="a" duration="2s"/><asset-clip ref="a" name="Second" duration="3s"/>)",
         {{"A", R(0, 1), R(3600, 1), R(0, 1), R(2, 1), {}}, {"Second", R(2, 1), R(3600, 1), R(0, 1), R(3, 1), {}}}},
        {"a clip without audio does not move the cursor",
         R"(<asset-clip ref="mute" duration="2s"/><asset-clip ref="a" duration="3s"/>)",
         {{"A", R(0, 1), R(3600, 1), R(0, 1), R(3, 1), {}}}},
        {"hasAudio false still has audio", R"(<asset-clip ref="f" duration="2s"/>)", {{"F", R(0, 1), R(0, 1), R(0, 1), R(2, 1), {}}}},
        {"unusable clips are skipped",
         R"(<asset-clip duration="2s"/><asset-clip ref="nope" duration="2s"/><asset-clip ref="a" duration="0s"/>
            <asset-clip ref="a" duration="-1s"/><asset-clip ref="open"/><asset-clip ref="a" duration="1s"/>)",
         {{"A", R(0, 1), R(3600, 1), R(0, 1), R(1, 1), {}}}},
        {"offset wins over the cursor and moves it",
         R"(<asset-clip ref="a" offset="10s" duration="2s"/><asset-clip ref="a" duration="1s"/>)",
         {{"A", R(10, 1), R(3600, 1), R(0, 1), R(2, 1), {}}, {"A", R(12, 1), R(3600, 1), R(0, 1), R(1, 1), {}}}},
        {"missing duration takes the asset's", R"(<asset-clip ref="a"/>)", {{"A", R(0, 1), R(3600, 1), R(0, 1), R(20, 1), {}}}},
        {"audio duration and start win",
         R"(<asset-clip ref="a" start="3605s" duration="10s" audioStart="3606s" audioDuration="8s" audioRole="dialogue"/>)",
         {{"A", R(0, 1), R(3606, 1), R(6, 1), R(8, 1), "dialogue"}}},
        {"media offset from the asset start",
         R"(<asset-clip ref="a" start="3605s" duration="1001/30000s"/>)",
         {{"A", R(0, 1), R(3605, 1), R(5, 1), R(1001, 30000), {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, testing::projectDocument(assets, c.spine));
        std::vector<TimelineMediaSlice> slices = document.directlyResolvableMediaSlices();
        // The loop indexes both lists together, so a difference in length has to end the test
        // here.
        ASSERT_EQ(slices.size(), c.expected.size());
        for (std::size_t i = 0; i < slices.size(); ++i) {
            // Adds the slice index to the case name already in the trace.
            SCOPED_TRACE(i);
            EXPECT_EQ(slices[i].clipName, c.expected[i].clipName);
            EXPECT_EQ(slices[i].timelineStart, c.expected[i].timelineStart);
            EXPECT_EQ(slices[i].sourceTimecode, c.expected[i].sourceTimecode);
            EXPECT_EQ(slices[i].mediaOffset, c.expected[i].mediaOffset);
            EXPECT_EQ(slices[i].duration, c.expected[i].duration);
            EXPECT_EQ(slices[i].role, c.expected[i].role);
        }
    }
}

TEST(FCPXMLDocumentMediaTest, CursorRunsOnAcrossSequences)
{
    TemporaryFolder folder;
    // Neither clip has an offset, and they lie in two separate projects of one event.
    FCPXMLDocument document = loadDocument(folder, R"(<fcpxml version="1.12"><resources>
        <asset id="a" name="A" src="/m/a.mov" hasAudio="1"/></resources><library><event name="E">
        <project name="One"><sequence duration="2s"><spine><asset-clip ref="a" duration="2s"/></spine></sequence></project>
        <project name="Two"><sequence duration="3s"><spine><asset-clip ref="a" duration="3s"/></spine></sequence></project>
        </event></library></fcpxml>)");
    std::vector<TimelineMediaSlice> slices = document.directlyResolvableMediaSlices();
    ASSERT_EQ(slices.size(), 2u);
    // The second project's clip starts at 2 s, where the first project's clip ended. The cursor
    // belongs to the call and is not reset for a new sequence.
    EXPECT_EQ(slices[1].timelineStart, RationalTime(2, 1));
}

TEST(FCPXMLDocumentMediaTest, DuplicateAssetIdsUseTheFirst)
{
    TemporaryFolder folder;
    // The second asset is silent on purpose: if it won the lookup, the clip would be skipped and
    // no slice would appear.
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument(R"(
        <asset id="a" name="First" src="/m/1.mov" hasAudio="1"/>
        <asset id="a" name="Second" src="/m/2.mov" hasAudio="0"/>)",
                                                                            R"(<asset-clip ref="a" duration="1s"/>)"));
    // Duplicates are kept in the asset list; it is the lookup by ref that settles on the first.
    EXPECT_EQ(document.mediaAssets().size(), 2u);
    std::vector<TimelineMediaSlice> slices = document.directlyResolvableMediaSlices();
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].asset.name, "First");
}

TEST(FCPXMLDocumentMediaTest, MalformedClipTimeFailsTheWholeCall)
{
    // The attributes cover text without a number, a decimal fraction, a unit without digits and a
    // zero denominator.
    for (const char* attribute : {"duration=\"x\"", "offset=\"1.5s\"", "start=\"s\"", "audioDuration=\"1/0s\""}) {
        SCOPED_TRACE(attribute);
        TemporaryFolder folder;
        // A valid clip comes first, so a partial result would be possible and must not be
        // returned. The asset's 5s duration stands in when the broken attribute is not the
        // duration, which keeps the second clip from being skipped merely for having no length.
        FCPXMLDocument document =
            loadDocument(folder, testing::projectDocument(R"(<asset id="a" src="/m/a.mov" duration="5s"/>)",
                                                          std::string("<asset-clip ref=\"a\" duration=\"1s\"/><asset-clip ref=\"a\" ") +
                                                              attribute + "/>"));
        EXPECT_THROW((void)document.directlyResolvableMediaSlices(), RationalTimeError);
    }
}

} // namespace
} // namespace velmora
