/*
 * Writes small FCPXML inputs into temporary folders, opens them with FCPXMLDocument and checks
 * either the loaded result or the exact error. Constructing the document finds the XML, applies
 * the size and node limits, reads and parses, so path, limit, syntax and cancellation errors come
 * from there; bad attribute values surface later, from summaries(). FCPXMLError reports an absent
 * input or a bundle without usable XML, while platform::XMLError reports a file that was found but
 * could not be read or parsed. Tests share only constant text and one helper, and each builds its
 * own folders, so they can run in any order.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "FCPXMLTestSupport.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Printers.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// Loads without error and yields exactly one summary, so a refusal of this text comes from its
// location, size or limits and not from its content.
const std::string kMinimal = testing::projectDocument("", "");

TEST(FCPXMLDocumentLoadingTest, BundleResolutionOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> expected; // empty: xmlInsideBundleNotFound
    };
    // In the first case Info.fcpxml sorts between Another and Zeta, so taking the first or the
    // last name alphabetically would fail. The case with both Info and info needs a case-sensitive
    // file system to hold two separate files.
    const std::vector<Case> cases = {
        {"Info wins over another fcpxml", {"Another.fcpxml", "Info.fcpxml", "Zeta.fcpxml"}, "Info.fcpxml"},
        {"Info wins over info", {"info.fcpxml", "Info.fcpxml"}, "Info.fcpxml"},
        {"lower-case info", {"info.fcpxml", "Project.fcpxml"}, "info.fcpxml"},
        {"only an xml file", {"notes.txt", "Project.xml"}, "Project.xml"},
        {"a hidden fcpxml file counts", {".autosave.fcpxml"}, ".autosave.fcpxml"},
        {"only a text note", {"notes.txt"}, std::nullopt},
        {"extension compared case-sensitively", {"PROJECT.FCPXML", "Project.Xml"}, std::nullopt},
        {"empty bundle", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that a file left by one case cannot be picked up by the next.
        TemporaryFolder folder;
        std::filesystem::path bundle = folder / "Interview.fcpxmld";
        std::filesystem::create_directories(bundle);
        for (const std::string& file : c.files) {
            writeFile(bundle / file, kMinimal);
        }
        if (c.expected) {
            FCPXMLDocument document(bundle);
            EXPECT_EQ(document.sourceURL(), bundle / *c.expected);
            EXPECT_EQ(document.summaries().size(), 1u);
        } else {
            // Caught by hand because EXPECT_THROW would check only the type, and the error must
            // also carry the bundle's path. An exception of another type leaves the test body and
            // fails it.
            try {
                FCPXMLDocument document(bundle);
                ADD_FAILURE() << "loaded " << document.sourceURL();
            } catch (const FCPXMLError& error) {
                EXPECT_EQ(error, FCPXMLError::xmlInsideBundleNotFound(bundle));
            }
        }
    }
}

// The extension rules apply only when searching a bundle: the upper-case extension refused there
// loads here, as does a name with no extension at all.
TEST(FCPXMLDocumentLoadingTest, PlainFilesLoadWhateverTheirExtension)
{
    TemporaryFolder folder;
    for (const char* name : {"Interview.fcpxml", "Interview.xml", "Interview.FCPXML", "export"}) {
        SCOPED_TRACE(name);
        writeFile(folder / name, kMinimal);
        FCPXMLDocument document(folder / name);
        EXPECT_EQ(document.sourceURL(), folder / name);
    }
}

TEST(FCPXMLDocumentLoadingTest, MissingInputIsReportedWithItsPlainPath)
{
    TemporaryFolder folder;
    // Neither the folder nor the file exists. The space and the Cyrillic letters would show up a
    // percent-encoded path, such as My%20Projects, in the message.
    std::filesystem::path missing = folder / "My Projects" / "Интервью.fcpxml";
    try {
        FCPXMLDocument document(missing);
        FAIL();
    } catch (const FCPXMLError& error) {
        EXPECT_EQ(error.kind(), FCPXMLError::Case::inputNotFound);
        EXPECT_EQ(error.description(), "Файл не найден: " + missing.string());
    }
}

TEST(FCPXMLDocumentLoadingTest, UnreadableDocumentsGiveTheXMLLayersError)
{
    // 5000 levels make 8 + 5000 × 7 = 35008 bytes, far below the size limit, so depth is what sets
    // this input apart. No element is closed, so the text is also malformed at its end.
    std::string deep = "<fcpxml>";
    for (int i = 0; i < 5000; ++i) {
        deep += "<spine>";
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The junk case passes its length, 18, because a string built from the literal alone would
    // stop at the first zero byte, after eight bytes.
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)},
        {"truncated export", kMinimal.substr(0, kMinimal.size() / 2)},
        {"deeply nested", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        writeFile(folder / "broken.fcpxml", c.bytes);
        try {
            FCPXMLDocument document(folder / "broken.fcpxml");
            ADD_FAILURE() << "loaded";
        } catch (const platform::XMLError& error) {
            // An empty file counts as a parse failure too: its bytes, none, were read without
            // trouble. readFailed is kept for input that could not be read or was over a limit.
            EXPECT_EQ(error.kind(), platform::XMLError::Case::parseFailed);
        }
    }
}

// What the drop panel refuses is refused from a file too, before it is read:
// its tree would take some thirty times its size.
TEST(FCPXMLDocumentLoadingTest, ADocumentLargerThanADropTakesIsRefusedUnread)
{
    TemporaryFolder folder;
    const fs::path huge = folder / "huge.fcpxml";
    writeFile(huge, kMinimal);
    // Sparse: one byte over, without writing it.
    fs::resize_file(huge, FCPXMLDocument::maximumBytes + 1);
    try {
        FCPXMLDocument document(huge);
        ADD_FAILURE() << "loaded";
    } catch (const platform::XMLError& error) {
        EXPECT_EQ(error.kind(), platform::XMLError::Case::readFailed);
        // The figure is written out, 100 × 1024 × 1024, so a change to maximumBytes must be
        // repeated here.
        EXPECT_EQ(error.message(), huge.string() + ": document too large (more than 104857600 bytes)");
    }
}

// The minimal document as a plain file and as a bundle's Info.fcpxml.
std::vector<fs::path> minimalFileAndBundle(const fs::path& folder)
{
    writeFile(folder / "plain.fcpxml", kMinimal);
    fs::create_directory(folder / "bundle.fcpxmld");
    writeFile(folder / "bundle.fcpxmld" / "Info.fcpxml", kMinimal);
    return {folder / "plain.fcpxml", folder / "bundle.fcpxmld"};
}

// The loader hands its node limit to the parser, from a file and from a
// bundle alike; a small one stands for the ten million a check cannot build.
TEST(FCPXMLDocumentLoadingTest, ATreeOverTheNodeLimitIsRefused)
{
    TemporaryFolder folder;
    for (const fs::path& input : minimalFileAndBundle(folder.path())) {
        SCOPED_TRACE(input.filename().string());
        // A first load with the default limit shows that the input is acceptable and tells which
        // file is really read. For the bundle that is the Info.fcpxml inside it, and the error
        // below must name that file, not the bundle.
        const fs::path xml = FCPXMLDocument(input).sourceURL();
        try {
            FCPXMLDocument document(input, 5);
            ADD_FAILURE() << "loaded";
        } catch (const platform::XMLError& error) {
            EXPECT_EQ(error.kind(), platform::XMLError::Case::readFailed);
            EXPECT_EQ(error.message(), xml.string() + ": document too large (more than 5 nodes)");
        }
    }
}

// A read that nobody waits for any more ends in the parse, not after it.
TEST(FCPXMLDocumentLoadingTest, AReadAskedToStopEndsCancelled)
{
    TemporaryFolder folder;
    for (const fs::path& input : minimalFileAndBundle(folder.path())) {
        SCOPED_TRACE(input.filename().string());
        // One source for each input, since a requested stop cannot be withdrawn and would make the
        // next input's first load fail.
        std::stop_source stop;
        // The same call succeeds before the request, so the exception below can come only from the
        // token. Requesting the stop before the second load begins keeps the result independent of
        // timing.
        EXPECT_NO_THROW(FCPXMLDocument(input, FCPXMLDocument::maximumNodes, stop.get_token()));
        stop.request_stop();
        EXPECT_THROW(FCPXMLDocument(input, FCPXMLDocument::maximumNodes, stop.get_token()), platform::CancellationError);
    }
}

TEST(FCPXMLDocumentLoadingTest, BundleReadsOnlyRegularFilesInsideIt)
{
    TemporaryFolder folder;
    writeFile(folder / "outside.fcpxml", kMinimal);
    // outside means the entry is passed over and the bundle is reported as having no XML;
    // unreadable means the entry was chosen but reading it failed.
    enum class Outcome { loads, outside, unreadable };
    struct Case {
        const char* name;
        std::function<void(const fs::path& bundle)> make;
        Outcome outcome;
    };
    // A relative link resolves from the folder that holds it, so ../outside.fcpxml names the
    // existing file beside the bundle and is refused for its place, not for being absent. Reading
    // /dev/zero would never reach an end, and a blocking open of the pipe would wait for a writer,
    // so a regression in those cases may hang instead of failing.
    const std::vector<Case> cases = {
        {"link to a file inside",
         [](const fs::path& bundle) {
             // Resources is not created here; the case relies on writeFile to make it.
             writeFile(bundle / "Resources" / "real.fcpxml", kMinimal);
             fs::create_symlink("Resources/real.fcpxml", bundle / "Info.fcpxml");
         },
         Outcome::loads},
        {"link to an XML file outside",
         [&folder](const fs::path& bundle) { fs::create_symlink(folder / "outside.fcpxml", bundle / "Info.fcpxml"); }, Outcome::outside},
        {"relative link out of the bundle",
         [](const fs::path& bundle) { fs::create_symlink("../outside.fcpxml", bundle / "project.fcpxml"); }, Outcome::outside},
        {"link to a device", [](const fs::path& bundle) { fs::create_symlink("/dev/zero", bundle / "Info.fcpxml"); }, Outcome::outside},
        {"named pipe", [](const fs::path& bundle) { ASSERT_EQ(::mkfifo((bundle / "Info.fcpxml").c_str(), 0600), 0); }, Outcome::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path bundle = folder / "Project.fcpxmld";
        // All cases reuse one bundle path, so the previous entry must go first. remove_all deletes
        // a link and not its target, which keeps outside.fcpxml for the later cases.
        fs::remove_all(bundle);
        fs::create_directory(bundle);
        c.make(bundle);
        try {
            FCPXMLDocument document(bundle);
            // Each of the three ways out compares itself with the expected outcome, so a wrong one
            // is reported as a mismatch while the remaining cases still run.
            EXPECT_EQ(c.outcome, Outcome::loads);
            EXPECT_EQ(document.summaries().size(), 1u);
        } catch (const FCPXMLError& error) {
            EXPECT_EQ(c.outcome, Outcome::outside);
            EXPECT_EQ(error, FCPXMLError::xmlInsideBundleNotFound(bundle));
        } catch (const platform::XMLError& error) {
            EXPECT_EQ(c.outcome, Outcome::unreadable);
            EXPECT_EQ(error.kind(), platform::XMLError::Case::readFailed);
        }
    }
}

// A link loop is there but cannot be read: the read's reason, not "Файл не найден".
TEST(FCPXMLDocumentLoadingTest, ALinkLoopIsReportedAsSuch)
{
    // The wording belongs to the platform, so it is fetched at run time and searched for as part
    // of the message.
    const std::string loop = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& folder)> make;
    };
    const std::vector<Case> cases = {
        {"a document linking to itself",
         [](const fs::path& folder) {
             // create_symlink stores the target text without checking it, so a link can name
             // itself before it exists.
             fs::create_symlink("self.fcpxml", folder / "self.fcpxml");
             return folder / "self.fcpxml";
         }},
        {"a bundle linking to itself",
         [](const fs::path& folder) {
             fs::create_symlink("Self.fcpxmld", folder / "Self.fcpxmld");
             return folder / "Self.fcpxmld";
         }},
        {"a bundle's document linking to itself",
         [](const fs::path& folder) {
             fs::create_directory(folder / "Project.fcpxmld");
             fs::create_symlink("Info.fcpxml", folder / "Project.fcpxmld" / "Info.fcpxml");
             return folder / "Project.fcpxmld";
         }},
        {"two links of a bundle naming each other",
         [](const fs::path& folder) {
             // Neither link is called Info, so the extension search has to choose one. Whichever
             // it takes, a leads to b and b back to a.
             fs::create_directory(folder / "Project.fcpxmld");
             fs::create_symlink("b.fcpxml", folder / "Project.fcpxmld" / "a.fcpxml");
             fs::create_symlink("a.fcpxml", folder / "Project.fcpxmld" / "b.fcpxml");
             return folder / "Project.fcpxmld";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const fs::path input = c.make(folder.path());
        try {
            FCPXMLDocument document(input);
            ADD_FAILURE() << "loaded";
        } catch (const platform::XMLError& error) {
            EXPECT_EQ(error.kind(), platform::XMLError::Case::readFailed);
            EXPECT_NE(std::string(error.what()).find(loop), std::string::npos) << error.what();
        } catch (const std::exception& error) {
            // A not-found error would land here and be shown with its text. This handler must stay
            // after the XMLError one, or it would catch that too.
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(FCPXMLDocumentLoadingTest, SummariesOfAnExport)
{
    TemporaryFolder folder;
    writeFile(folder / "Interview.fcpxml", testing::interviewProject(folder / "media"));
    FCPXMLDocument document(folder / "Interview.fcpxml");

    // The compound clip's own sequence in the resources is not a timeline.
    std::vector<TimelineSummary> summaries = document.summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].sequenceName, "Интервью — финал");
    EXPECT_EQ(summaries[0].duration, RationalTime(30, 1));
    // The sequence's format id is given as written, not resolved; a sequence without one gives
    // nullopt, as the unnamed project below shows.
    EXPECT_EQ(summaries[0].formatReference, "r3");
    EXPECT_EQ(summaries[0].assetCount, 3); // the connected B-roll clip included
    EXPECT_EQ(summaries[0].existingTitleCount, 1);
}

TEST(FCPXMLDocumentLoadingTest, SummaryFieldsAndFailures)
{
    auto document = [](const std::string& sequences) {
        return "<fcpxml version=\"1.10\"><resources/><library><event name=\"E\">" + sequences + "</event></library></fcpxml>";
    };
    // Each case sets either check or failure. The one left null marks an ending that must not
    // happen, and reaching it fails the test.
    struct Case {
        const char* name;
        std::string xml;
        std::function<void(const std::vector<TimelineSummary>&)> check;
        std::function<void(const std::exception&)> failure;
    };
    const std::vector<Case> cases = {
        {"unnamed project",
         document("<project><sequence duration=\"1001/30000s\"><spine><asset-clip ref=\"r2\"><title/></asset-clip>"
                  "<title/></spine></sequence></project>"),
         [](const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_EQ(s[0].sequenceName, "Без названия");
             EXPECT_EQ(s[0].duration, RationalTime(1001, 30000));
             EXPECT_EQ(s[0].formatReference, std::nullopt);
             // Nested elements count: one title sits inside the asset clip and one directly in the
             // spine, which makes two titles beside one asset.
             EXPECT_EQ(s[0].assetCount, 1);
             EXPECT_EQ(s[0].existingTitleCount, 2);
         },
         nullptr},
        {"two projects keep their order",
         document("<project name=\"B\"><sequence duration=\"2s\"/></project>"
                  "<project name=\"A\"><sequence duration=\"1s\"/></project>"),
         [](const auto& s) {
             // B comes before A in the document and must stay first, so the result is not sorted
             // by name.
             ASSERT_EQ(s.size(), 2u);
             EXPECT_EQ(s[0].sequenceName, "B");
             EXPECT_EQ(s[1].sequenceName, "A");
         },
         nullptr},
        {"no sequence", document(""), [](const auto& s) { EXPECT_TRUE(s.empty()); }, nullptr},
        {"missing duration fails the whole call",
         document("<project name=\"A\"><sequence duration=\"1s\"/></project><project name=\"B\"><sequence/></project>"), nullptr,
         [](const std::exception& e) {
             // The pointer form of dynamic_cast gives null for another type, so the assertion
             // reports it and no bad_cast is thrown. The valid project A does not rescue the call:
             // no partial list is returned.
             auto* error = dynamic_cast<const FCPXMLError*>(&e);
             ASSERT_NE(error, nullptr);
             EXPECT_EQ(*error, FCPXMLError::invalidAttribute("sequence", "duration"));
         }},
        {"malformed duration", document("<project name=\"A\"><sequence duration=\"10.5s\"/></project>"), nullptr,
         [](const std::exception& e) {
             auto* error = dynamic_cast<const RationalTimeError*>(&e);
             ASSERT_NE(error, nullptr);
             EXPECT_EQ(*error, RationalTimeError::invalidFormat("10.5s"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        writeFile(folder / "p.fcpxml", c.xml);
        // Loaded outside the try on purpose: a missing or malformed duration must not stop the
        // document from opening, only summaries() may report it.
        FCPXMLDocument loaded(folder / "p.fcpxml");
        try {
            std::vector<TimelineSummary> summaries = loaded.summaries();
            if (c.check) {
                c.check(summaries);
            } else {
                ADD_FAILURE() << "no error";
            }
        } catch (const std::exception& error) {
            if (c.failure) {
                c.failure(error);
            } else {
                ADD_FAILURE() << error.what();
            }
        }
    }
}

TEST(FCPXMLDocumentLoadingTest, ALoneCompoundClipIsReadFromTheResources)
{
    // An export of nothing but a compound clip still has a timeline to read.
    TemporaryFolder folder;
    // There is no library or project here, so the sequence inside the media resource becomes the
    // timeline, whereas an export with a project leaves such sequences out.
    writeFile(folder / "c.fcpxml", "<fcpxml version=\"1.9\"><resources><format id=\"r1\" frameDuration=\"1/25s\" width=\"1280\"/>"
                                   "<media id=\"r2\" name=\"Compound\"><sequence format=\"r1\" duration=\"4s\"><spine>"
                                   "<gap offset=\"0s\" duration=\"4s\"/></spine></sequence></media></resources></fcpxml>");
    FCPXMLDocument document(folder / "c.fcpxml");
    ASSERT_EQ(document.summaries().size(), 1u);
    // The sequence has no name of its own; this one comes from the media element around it.
    EXPECT_EQ(document.summaries()[0].sequenceName, "Compound");
    // Found through the reference: the sequence names format r1, whose frameDuration of 1/25s
    // becomes 1/25.
    EXPECT_EQ(document.sequenceFrameDuration(), RationalTime(1, 25));
    // The spine holds a single gap, from 0 to 4 seconds, and that alone gives the one anchor.
    EXPECT_EQ(TimelineGeometry::storylineAnchors(document.document()).size(), 1u);
}

} // namespace
} // namespace velmora
