/*
 * Checks saving and clipboard export. Documents are written as bundles or single files, reopened
 * and compared, and writes are made to fail through blocking folders, a file size limit or a
 * killed child process, after which the folder contents are examined. The rule throughout is that
 * a save either replaces the XML completely or leaves what was there, without temporary files. The
 * clipboard tests parse the exported titles again and check that the source document did not
 * change.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "FCPXMLTestSupport.hpp"
#include "Platform/Foundation/ProcessSignals.hpp"
#include "Printers.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "tests/Support/FileSizeLimit.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::loadDocument;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Element names with their attributes, in document order.
std::vector<std::string> structure(const platform::XMLDocument& document)
{
    // Flattens the tree into lines that can be compared. Attributes keep their stored order, so a
    // save that reordered them would count as a difference; text content is not included.
    std::vector<std::string> lines;
    for (const platform::XMLNode& node : document.nodes("//*")) {
        std::string line = node.name();
        for (const auto& [name, value] : node.asElement()->attributes()) {
            line += " " + name + "=" + value;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so names are sorted before lists are compared.
    // Subfolders are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FCPXMLDocumentWritingTest, RoundTripKeepsTheDocument)
{
    TemporaryFolder folder;
    FCPXMLDocument original = loadDocument(folder, testing::interviewProject(folder / "media"));

    // One document is saved to several targets in turn, two bundles and two plain files, so an
    // earlier save must not disturb a later one.
    for (const char* target : {"Out.FCPXMLD", "Out.fcpxmld", "Out.fcpxml", "Out.xml"}) {
        SCOPED_TRACE(target);
        original.write(folder / target);
        FCPXMLDocument reread(folder / target);

        ASSERT_EQ(reread.summaries().size(), 1u);
        EXPECT_EQ(reread.summaries()[0].sequenceName, original.summaries()[0].sequenceName);
        EXPECT_EQ(reread.summaries()[0].duration, original.summaries()[0].duration);
        EXPECT_EQ(reread.summaries()[0].assetCount, original.summaries()[0].assetCount);
        EXPECT_EQ(reread.mediaAssets(), original.mediaAssets());
        EXPECT_EQ(reread.directlyResolvableMediaSlices(), original.directlyResolvableMediaSlices());
        EXPECT_EQ(reread.sequenceFrameDuration(), original.sequenceFrameDuration());
        EXPECT_EQ(structure(reread.document()), structure(original.document()));
        // Completes the structure check above: that one covers names and attributes, this one the
        // text between the tags.
        EXPECT_EQ(reread.document().rootElement()->stringValue(), original.document().rootElement()->stringValue());

        // For a bundle, sourceURL() has to lead to the XML inside it, because the path is read
        // here as a file.
        std::string written = readFile(reread.sourceURL());
        // Searching backwards from position 0 can match nowhere but at the beginning, which makes
        // this a prefix test.
        EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!DOCTYPE fcpxml>\n", 0), 0u)
            << written.substr(0, 120);
        // Cyrillic text must be stored as UTF-8 characters, not as numeric references.
        EXPECT_NE(written.find("<text-style ref=\"ts1\">Анна</text-style>"), std::string::npos);
    }
}

TEST(FCPXMLDocumentWritingTest, BundleOrFileByExtension)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", ""));

    // The extension is matched without regard to case, so this becomes a folder and not a file.
    document.write(folder / "Upper.FCPXMLD");
    EXPECT_TRUE(fs::is_regular_file(folder / "Upper.FCPXMLD" / "Info.fcpxml"));

    // Missing parent folders are created for a bundle. A single file gets no such help: its
    // missing parent is one of the failures in the next test.
    document.write(folder / "nested" / "deeper" / "Made.fcpxmld");
    EXPECT_TRUE(fs::is_regular_file(folder / "nested" / "deeper" / "Made.fcpxmld" / "Info.fcpxml"));

    document.write(folder / "Single.fcpxml");
    EXPECT_TRUE(fs::is_regular_file(folder / "Single.fcpxml"));

    // An existing bundle keeps its other contents; its Info.fcpxml is replaced.
    fs::path bundle = folder / "Existing.fcpxmld";
    writeFile(bundle / "Info.fcpxml", "old");
    writeFile(bundle / "Assets" / "note.txt", "keep");
    document.write(bundle);
    EXPECT_EQ(readFile(bundle / "Info.fcpxml"), document.document().xmlData());
    EXPECT_EQ(readFile(bundle / "Assets" / "note.txt"), "keep");
    // The exact listing also rules out a temporary file left beside the new XML.
    EXPECT_EQ(entries(bundle), (std::vector<std::string>{"Assets", "Info.fcpxml"}));
}

TEST(FCPXMLDocumentWritingTest, FailedWriteLeavesTheOldFileAndNoLeftovers)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", ""));

    struct Case {
        const char* name;
        fs::path target;
    };
    // A folder that is not empty cannot be replaced by a file, so putting one at the target path
    // makes the write fail at its last step.
    writeFile(folder / "Blocked.fcpxml" / "inside.txt", "a folder in the way");
    writeFile(folder / "Bundle.fcpxmld" / "Info.fcpxml" / "inside.txt", "a folder in the way");
    writeFile(folder / "file-not-folder", "plain file");
    const std::vector<Case> cases = {
        {"target is a folder", folder / "Blocked.fcpxml"},
        {"bundle XML is a folder", folder / "Bundle.fcpxmld"},
        {"parent is a file", folder / "file-not-folder" / "x.fcpxml"},
        {"bundle under a file", folder / "file-not-folder" / "x.fcpxmld"},
        {"parent missing", folder / "missing" / "x.fcpxml"},
    };
    // Taken after the obstacles are in place, so that a difference later can come from nothing but
    // the failed writes.
    std::vector<std::string> before = entries(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(document.write(c.target), fs::filesystem_error);
    }
    // Neither the "missing" folder nor a temporary file may have appeared.
    EXPECT_EQ(entries(folder.path()), before);
    EXPECT_EQ(entries(folder / "Blocked.fcpxml"), (std::vector<std::string>{"inside.txt"}));
    EXPECT_EQ(entries(folder / "Bundle.fcpxmld"), (std::vector<std::string>{"Info.fcpxml"}));
    EXPECT_EQ(readFile(folder / "file-not-folder"), "plain file");

    // The document is unchanged and can be written elsewhere.
    document.write(folder / "Elsewhere.fcpxml");
    EXPECT_EQ(FCPXMLDocument(folder / "Elsewhere.fcpxml").summaries().size(), 1u);
}

using testsupport::FileSizeLimit;

TEST(FCPXMLDocumentWritingTest, FailedBundleSaveTakesAwayOnlyFoldersItCreated)
{
    // Exceeding the file size limit normally kills the process with SIGXFSZ. With the signal
    // ignored, the write returns an error instead, which can surface as an exception.
    platform::ignoreFileSizeLimitSignal();
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", ""));
    fs::create_directory(folder / "Existing.fcpxmld");
    std::vector<std::string> before = entries(folder.path());
    {
        // Too small for the document's XML, so writing starts and then fails. The inner block
        // confines the limit to these three calls.
        FileSizeLimit limit(64);
        EXPECT_THROW(document.write(folder / "New.fcpxmld"), fs::filesystem_error);
        // Two parents are missing as well, and the trailing slash leaves the path with an empty
        // last component. Both must still be handled as one bundle to create and to take away
        // again.
        EXPECT_THROW(document.write(folder / "new" / "parents" / "New.fcpxmld/"), fs::filesystem_error);
        EXPECT_THROW(document.write(folder / "Existing.fcpxmld"), fs::filesystem_error);
    }
    // The "new" folder has to be gone together with everything made inside it.
    EXPECT_EQ(entries(folder.path()), before);
    // This bundle existed before the save, so it stays, and the aborted XML inside it does not.
    EXPECT_TRUE(entries(folder / "Existing.fcpxmld").empty());
}

TEST(FCPXMLDocumentWritingTest, NextSaveRemovesWhatAKilledSaveLeftInTheBundle)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", ""));
    fs::path bundle = folder / "Project.fcpxmld";
    // A complete save first, so that the bundle holds one good file when the next save is killed.
    document.write(bundle);

    // A save past the file size limit with the signal's default action.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An earlier test in this process may have set the signal to be ignored, and a forked
        // child inherits that. Restoring the default makes the limit kill the child in the middle
        // of its write, before any cleanup can run.
        std::signal(SIGXFSZ, SIG_DFL);
        // Soft and hard limit are set in the child alone; the parent's later save is not
        // restricted.
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // No exception may escape into the test framework's copy in the child. The _exit below
        // ends it without running exit handlers or flushing buffers shared with the parent.
        try {
            document.write(bundle);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit would mean that the save failed gently or succeeded, and the cleanup would
    // then be tested against nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    // The good XML plus the interrupted file. If this fails, the killed save left nothing and the
    // rest has no meaning.
    ASSERT_EQ(entries(bundle).size(), 2u) << "no leftover to clean";

    document.write(bundle);
    EXPECT_EQ(entries(bundle), (std::vector<std::string>{"Info.fcpxml"}));
    // The leftover is removed without harm to the XML, which again matches the document in full.
    EXPECT_EQ(readFile(bundle / "Info.fcpxml"), document.document().xmlData());
}

TEST(FCPXMLDocumentWritingTest, OverwriteKeepsPermissions)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument("", ""));
    writeFile(folder / "Shared.fcpxml", "old");
    // A mode unlike the usual defaults for new files, so a save that created a replacement without
    // copying the mode would be noticed.
    fs::permissions(folder / "Shared.fcpxml", fs::perms(0640));
    document.write(folder / "Shared.fcpxml");
    // The mask leaves the permission bits and drops any others the file system may report.
    EXPECT_EQ(fs::status(folder / "Shared.fcpxml").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(readFile(folder / "Shared.fcpxml"), document.document().xmlData());
}

TEST(FCPXMLDocumentWritingTest, TitlesClipboardData)
{
    TemporaryFolder folder;
    FCPXMLDocument document = loadDocument(folder, testing::projectDocument(R"(
        <effect id="r8" name="Basic Title" uid=".../Basic Title.moti"/>
        <effect id="r9" name="Custom" uid=".../Custom.moti"/>)",
                                                                            R"(
        <asset-clip ref="a" offset="0s" duration="30s">
            <title ref="r8" lane="1" offset="10s" name="One" start="3600s" duration="2s"><text><text-style ref="ts1">Один</text-style></text></title>
            <title ref="r8" lane="1" offset="25/2s" name="Two" start="3600s" duration="2s"/>
            <title ref="r9" lane="1" name="No offset"/>
        </asset-clip>)",
                                                                            R"(format="r1" duration="30s")", "1.10"));
    // Parsed again so that the checks look at elements and attributes, not at formatting.
    platform::XMLDocument clipboard = platform::XMLDocument::parse(document.titlesClipboardData());
    EXPECT_EQ(clipboard.standalone(), false);
    EXPECT_EQ(clipboard.characterEncoding(), "UTF-8");
    platform::XMLElement root = *clipboard.rootElement();
    EXPECT_EQ(root.name(), "fcpxml");
    // The version is taken over from the project, here 1.10.
    EXPECT_EQ(root.attributes(), (std::vector<std::pair<std::string, std::string>>{{"version", "1.10"}}));

    std::vector<platform::XMLElement> children = root.childElements();
    // The resources element followed by three titles, placed directly under the root without
    // library, event or spine.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].name(), "resources");
    // Resources are copied along because the titles refer to their effects by id.
    ASSERT_EQ(children[0].childElements().size(), 2u);
    EXPECT_EQ(children[0].childElements()[1].attribute("name"), "Custom");
    // Offsets are made relative to the first title: 10s becomes 0s, and 25/2s becomes 25/2 - 10 =
    // 5/2s.
    EXPECT_EQ(children[1].attribute("offset"), "0s");
    EXPECT_EQ(children[1].nodes("./text/text-style")[0].stringValue(), "Один");
    EXPECT_EQ(children[2].attribute("offset"), "5/2s");
    // Changing the offset must not move attributes around; ref was first in the source and stays
    // first.
    EXPECT_EQ(children[2].attributes().front(), (std::pair<std::string, std::string>{"ref", "r8"}));
    // A later title without an offset is exported as it is and does not get one invented.
    EXPECT_FALSE(children[3].hasAttribute("offset"));
    // The project itself is untouched.
    EXPECT_EQ(document.document().nodes("//title")[1].asElement()->attribute("offset"), "25/2s");
}

TEST(FCPXMLDocumentWritingTest, TitlesClipboardDataFailures)
{
    struct Case {
        const char* name;
        std::string xml;
        // Doubles as the switch between the two kinds of error the loop checks.
        std::string missing; // empty: a RationalTimeError
    };
    // The first title sets the reference point, so it needs an offset even when a later one has
    // it, and its absence is reported as a missing title. A wrong root is reported although the
    // title inside is usable. The malformed later offset "2" lacks its unit and fails the export
    // as a whole.
    const std::vector<Case> cases = {
        {"no titles", testing::projectDocument("", R"(<gap duration="1s"/>)"), "title"},
        {"first title without offset", testing::projectDocument("", R"(<title/><title offset="1s"/>)"), "title"},
        {"root is not fcpxml", R"(<fcpxmld><title offset="1s"/></fcpxmld>)", "/fcpxml"},
        {"malformed first offset", testing::projectDocument("", R"(<title offset="ten"/>)"), ""},
        {"malformed later offset", testing::projectDocument("", R"(<title offset="1s"/><title offset="2"/>)"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FCPXMLDocument document = loadDocument(folder, c.xml);
        if (c.missing.empty()) {
            EXPECT_THROW((void)document.titlesClipboardData(), RationalTimeError);
            continue;
        }
        try {
            (void)document.titlesClipboardData();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const FCPXMLError& error) {
            EXPECT_EQ(error, FCPXMLError::missingElement(c.missing));
        }
    }

    TemporaryFolder folder;
    // With no version on the root to copy, the export falls back to 1.13.
    FCPXMLDocument unversioned = loadDocument(folder, R"(<fcpxml><title offset="3s"/></fcpxml>)");
    EXPECT_EQ(platform::XMLDocument::parse(unversioned.titlesClipboardData()).rootElement()->attribute("version"), "1.13");
}

TEST(FCPXMLDocumentWritingTest, ExternalEntityInAProjectReadsNothing)
{
    TemporaryFolder folder;
    // A marker that occurs nowhere else, so finding it in any output proves that the file was
    // read.
    writeFile(folder / "secret.txt", "SECRET-MARKER-41d9");
    std::string xml = testing::projectDocument(R"(<asset id="a" name="A" src="/m/a.mov"/>)",
                                               R"(<asset-clip ref="a" duration="1s"><note>&leak;</note></asset-clip>)");
    // 17 is the length of the plain DOCTYPE being replaced. The new one declares the entity "leak"
    // as the contents of the file above, and the note inside the clip refers to it.
    xml.replace(xml.find("<!DOCTYPE fcpxml>"), 17,
                "<!DOCTYPE fcpxml [<!ENTITY leak SYSTEM \"" + testing::fileURL(folder / "secret.txt") + "\">]>");
    FCPXMLDocument document = loadDocument(folder, xml);
    // The unresolved reference does not stop the clip from being read as usual.
    EXPECT_EQ(document.directlyResolvableMediaSlices().size(), 1u);
    document.write(folder / "Out.fcpxmld");
    std::string written = readFile(folder / "Out.fcpxmld" / "Info.fcpxml");
    EXPECT_NE(written.find("<note>&leak;</note>"), std::string::npos); // kept as a reference
    // Joins the saved XML and the text held in memory, so the marker is looked for in both.
    std::string seen = written + document.document().rootElement()->stringValue();
    EXPECT_EQ(seen.find("SECRET-MARKER-41d9"), std::string::npos);
}

} // namespace
} // namespace velmora
