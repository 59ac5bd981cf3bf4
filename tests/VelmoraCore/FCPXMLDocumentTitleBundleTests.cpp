/*
 * Runs title insertion through to disk: a loaded project gets subtitles or a single title, is
 * written as a bundle and opened again from there. Title counts taken before the insertion are
 * compared with those of the reopened document, so a title lost in saving shows up as well as one
 * never inserted. The saved XML is also validated as a project.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TitleTestSupport.hpp"

namespace velmora {
namespace {

using testing::makePhrase;
using testing::spokenPhrase;
using testing::TemporaryFolder;

// The application's road: count, insert, save as a bundle, read it back and
// count again.
TEST(FCPXMLDocumentTitleBundleTest, EveryStyleSavesAnImportableBundle)
{
    // The phrases fall on different kinds of spine elements, since titles must be attached to each
    // of them. The last text holds a control character and an incomplete UTF-8 sequence; neither
    // may appear in an XML 1.0 file, so saving it raw would spoil the bundle.
    const std::vector<SubtitlePhrase> phrases = {
        spokenPhrase("Добрый день", 1.0, 3.0),       // Interview A
        spokenPhrase("two lines", 4.0, 6.0),         // Interview A
        makePhrase({"over", "the gap"}, 10.5, 11.5), // gap
        spokenPhrase("in the clip", 13.0, 14.0),     // clip
        spokenPhrase("compound", 18.0, 19.0),        // ref-clip
        spokenPhrase("last clip", 26.0, 28.0),       // Интервью Б
        spokenPhrase("after the end", 31.0, 32.0),   // the last frame of Интервью Б
        makePhrase({"\x02odd\xC3"}, 27.0, 27.5),     // cleaned text
    };
    for (SubtitleTitleStyle style :
         {SubtitleTitleStyle::plain, SubtitleTitleStyle::basic, SubtitleTitleStyle::focusBlur, SubtitleTitleStyle::karaokeGradient}) {
        SCOPED_TRACE(std::string(rawValue(style)));
        TemporaryFolder folder;
        FCPXMLDocument document = testing::loadDocument(folder, testing::interviewProject(folder / "media"));
        // The project already contains a title, so the checks below work with differences from
        // these starting values.
        std::int64_t titles = document.generatedTitleCount();
        std::int64_t connected = document.connectedTitleCount();
        std::int64_t gradients = document.karaokeGradientCount();

        std::int64_t dividers =
            document.insertSubtitles(phrases, FCPXMLDocument::defaultBasicTitleUID, 1, style, "Helvetica Neue", std::nullopt);
        // The plain style adds no dividers. The other styles add five for these eight phrases, so
        // dividers do not simply follow the number of phrases.
        EXPECT_EQ(dividers, style == SubtitleTitleStyle::plain ? 0 : 5);
        document.write(folder / "Subtitles.fcpxmld");

        std::string xml = testing::readFile(folder / "Subtitles.fcpxmld" / "Info.fcpxml");
        testing::expectValidProject(xml);
        FCPXMLDocument reread(folder / "Subtitles.fcpxmld");
        // Phrases and dividers both become titles, and the connected count must grow by the same
        // amount: none of them may land on the spine.
        auto added = static_cast<std::int64_t>(phrases.size()) + dividers;
        EXPECT_EQ(reread.generatedTitleCount() - titles, added);
        EXPECT_EQ(reread.connectedTitleCount() - connected, added);
        // Karaoke clips come on top of the titles, one per phrase; dividers get none.
        EXPECT_EQ(reread.karaokeGradientCount() - gradients,
                  style == SubtitleTitleStyle::karaokeGradient ? static_cast<std::int64_t>(phrases.size()) : 0);
        EXPECT_EQ(reread.summaries().size(), 1u);
    }
}

// The document's own road for one plain title: on the project's spine, not
// connected to a clip, and saved with the project.
TEST(FCPXMLDocumentTitleBundleTest, ABasicTitleIsSavedWithTheProject)
{
    TemporaryFolder folder;
    FCPXMLDocument document = testing::loadDocument(folder, testing::interviewProject(folder / "media"));
    // Goes to the spine at 5 s for 2 s, inside existing material.
    document.insertBasicTitle(TitleInsertion{"Hello", RationalTime(5, 1), RationalTime(2, 1), 1}, FCPXMLDocument::defaultBasicTitleUID);
    document.write(folder / "Title.fcpxmld");

    testing::expectValidProject(testing::readFile(folder / "Title.fcpxmld" / "Info.fcpxml"));
    FCPXMLDocument reread(folder / "Title.fcpxmld");
    // One title was there before. The total rises to two while the connected count stays at one,
    // which shows that the new title is not attached to a clip.
    EXPECT_EQ(reread.generatedTitleCount(), 2);
    EXPECT_EQ(reread.connectedTitleCount(), 1);
    EXPECT_EQ(reread.document().nodes("//library//spine/title[@name = 'Basic Title']").size(), 1u);
}

} // namespace
} // namespace velmora
