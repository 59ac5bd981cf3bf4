/*
 * Checks three counters: titles in total, titles connected to a clip, and karaoke gradient videos.
 * Spine fragments are wrapped into a project, loaded and counted.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FCPXMLTestSupport.hpp"

namespace velmora {
namespace {

using testing::loadDocument;
using testing::TemporaryFolder;

TEST(FCPXMLDocumentTitleCountTest, CountsOfAnExport)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::interviewProject(folder / "media"));
    // Title insertion tests that use the same project start from these numbers.
    EXPECT_EQ(document.generatedTitleCount(), 1);
    EXPECT_EQ(document.connectedTitleCount(), 1);
    EXPECT_EQ(document.karaokeGradientCount(), 0);
}

TEST(FCPXMLDocumentTitleCountTest, TitleCounts)
{
    struct Case {
        const char* name;
        std::string spine;
        std::int64_t generated, connected, karaoke;
    };
    // Three of the four titles in the first case have a lane attribute, yet two count as
    // connected, so having the attribute is not enough. The parent matters as well: a lane on a
    // spine title is ignored, and four laned titles under different parents give three. Karaoke
    // videos are recognised by name and do not add to the title counts.
    const std::vector<Case> cases = {
        {"lanes under an asset clip",
         R"(<asset-clip ref="a" duration="9s"><title lane="-1"/><title lane="0"/><title/><title lane="2"/></asset-clip>)", 4, 2, 0},
        {"titles on the spine are never connected", R"(<title lane="1"/><title/>)", 2, 0, 0},
        {"gap, clip and ref-clip parents",
         R"(<gap duration="1s"><title lane="1"/></gap><clip duration="1s"><title lane="1"/></clip>
            <ref-clip ref="c" duration="1s"><title lane="3"/></ref-clip><sync-clip><title lane="1"/></sync-clip>)",
         4, 3, 0},
        {"karaoke gradient clips",
         R"(<asset-clip ref="a" duration="9s"><video name="Karaoke Gradient" lane="2"/><video name="Other"/>
            <video name="Karaoke Gradient" lane="2"/><title lane="3"/></asset-clip>)",
         1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", c.spine));
        EXPECT_EQ(document.generatedTitleCount(), c.generated);
        EXPECT_EQ(document.connectedTitleCount(), c.connected);
        EXPECT_EQ(document.karaokeGradientCount(), c.karaoke);
    }
}

} // namespace
} // namespace velmora
