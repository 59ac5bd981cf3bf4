/*
 * Feeds XMLDocument hostile, oversized and unusually encoded input and checks that it is refused
 * with the right kind of XMLError, while comparable input within the limits is still read.
 * Malformed text and unsupported encodings must give parseFailed, exceeded limits and unreadable
 * files readFailed, and bad queries xpathFailed, so a check on the kind also tells which stage did
 * the refusing. Most tests walk a table of named documents under SCOPED_TRACE, so a failure names
 * its row. Small builders generate the repetitive documents, and many limits are tried both at the
 * bound and one past it. The external entity test uses a temporary file watched through inotify,
 * which ties these tests to Linux.
 */
#include "Platform/XML/XMLDocument.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The content of the watched file. Finding this text in a parsed document or in an error message
// proves that the file's content was pulled in.
constexpr const char* kMarker = "SECRET-MARKER-7f3a";

// A file in its own temporary folder that reports whether it has been opened or read. This catches
// a parser that loads the file and then drops the content, which a search of the output alone
// would miss.
class MarkerFile {
public:
    MarkerFile()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string rather than a
        // literal or a temporary path.
        std::string pattern = (fs::temp_directory_path() / "xml-safety-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        path_ = folder_ / "secret.txt";
        // The stream is a temporary and closes at the end of this statement. The content is
        // therefore on disk, and the file closed, before the watch starts, and this write does not
        // count as a touch.
        std::ofstream(path_) << kMarker;
        // Non-blocking, so that wasTouched gets an error at once when no event is queued instead
        // of waiting for one.
        watcher_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watcher_ >= 0) {
            ::inotify_add_watch(watcher_, path_.c_str(), IN_OPEN | IN_ACCESS);
        }
    }
    ~MarkerFile()
    {
        if (watcher_ >= 0) {
            ::close(watcher_);
        }
        // Passing an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] std::string url() const { return "file://" + path_.string(); }

    // True when anything opened or read the file since the watch began.
    [[nodiscard]] bool wasTouched() const
    {
        // The kernel writes inotify_event records into this buffer, hence the alignment. Reading
        // takes the events off the queue: although the method is const, a second call returns
        // false unless something touched the file in between. Without a working watcher the answer
        // is false every time.
        alignas(inotify_event) char buffer[4096];
        return watcher_ >= 0 && ::read(watcher_, buffer, sizeof buffer) > 0;
    }

private:
    fs::path folder_;
    fs::path path_;
    int watcher_ = -1;
};

// Everything a caller could look at: the output and every node's text.
std::string everything(const XMLDocument& document)
{
    std::string all = document.xmlData(true) + document.xmlData(false);
    // In XPath, node() on the child axis does not select attributes, so they need a branch of
    // their own. Without it, text that leaked into an attribute value would be seen only if it
    // also showed in the output.
    for (const XMLNode& node : document.nodes("//node() | //@*")) {
        all += node.stringValue();
    }
    return all;
}

TEST(XMLParsingSafetyTest, ExternalEntitiesAndSubsetsAreNeverLoaded)
{
    MarkerFile marker;
    // Confirms that creating the file left no event behind, which would otherwise be blamed on the
    // first case.
    ASSERT_FALSE(marker.wasTouched());
    struct Case {
        const char* name;
        std::string document;
    };
    // Each document names the marker file by a different route: general entities by URL and by
    // plain path, a parameter entity, an external subset and an XInclude element.
    const std::vector<Case> cases = {
        {"general entity in content", "<!DOCTYPE fcpxml [<!ENTITY leak SYSTEM \"" + marker.url() + "\">]><fcpxml><a>&leak;</a></fcpxml>"},
        {"general entity by plain path",
         "<!DOCTYPE fcpxml [<!ENTITY leak SYSTEM \"" + marker.path().string() + "\">]><fcpxml><a name=\"x\">&leak;</a></fcpxml>"},
        {"parameter entity in the internal subset", "<!DOCTYPE fcpxml [<!ENTITY % leak SYSTEM \"" + marker.url() + "\"> %leak;]><fcpxml/>"},
        {"external DTD subset", "<!DOCTYPE fcpxml SYSTEM \"" + marker.url() + "\"><fcpxml/>"},
        {"XInclude",
         "<fcpxml xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + marker.url() + "\" parse=\"text\"/></fcpxml>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Either outcome is accepted, a parsed document or an XMLError, as long as neither carries
        // the marker. Reading the values happens inside the try as well, because that may also be
        // refused.
        try {
            XMLDocument document = XMLDocument::parse(c.document);
            EXPECT_EQ(everything(document).find(kMarker), std::string::npos);
        } catch (const XMLError& error) {
            EXPECT_EQ(std::string(error.what()).find(kMarker), std::string::npos);
        }
        // Checked after each case, and since the check consumes the events, a touch is reported
        // under the case that caused it.
        EXPECT_FALSE(marker.wasTouched());
    }
    // The watch itself works: an ordinary read is seen.
    std::string content;
    std::ifstream(marker.path()) >> content;
    // Also guards against a watcher that could not be set up: wasTouched would then be false
    // throughout, the checks above would pass for nothing, and this one fails.
    EXPECT_TRUE(marker.wasTouched());
}

TEST(XMLParsingSafetyTest, EntityExpansionBombIsRefused)
{
    std::string bomb = "<!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
    std::string previous = "lol";
    // Each level holds ten references to the level before it. So lol1 stands for 10 copies of the
    // base text, lol2 for 100, and lol9 for a billion, from a source of a few hundred bytes.
    for (int level = 1; level <= 9; ++level) {
        std::string name = "lol" + std::to_string(level);
        bomb += "<!ENTITY " + name + " \"";
        for (int i = 0; i < 10; ++i) {
            bomb += "&" + previous + ";";
        }
        bomb += "\">";
        previous = name;
    }
    bomb += "]><lolz>&" + previous + ";</lolz>";
    try {
        XMLDocument document = XMLDocument::parse(bomb);
        // Should libxml2 ever accept it, the reference must stay unexpanded in the tree.
        EXPECT_LT(document.xmlData().size(), 10000u);
        FAIL() << "bomb accepted";
    } catch (const XMLError& error) {
        EXPECT_EQ(error.kind(), XMLError::Case::parseFailed);
    }
}

// A document whose declarations expand to far more than the source: `levels`
// entities, each referencing the previous one `fanOut` times, over a base
// entity of baseLength characters.
std::string nestedEntities(std::size_t baseLength, int levels, int fanOut, const std::string& use)
{
    // With baseLength 10, two levels and a fan-out of 3, e0 is 10 characters, e1 is "&e0;&e0;&e0;"
    // or 30 characters, and e2 is 90. With zero levels only e0 is declared. The document type
    // names the root a, which is the root element the callers pass in.
    std::string document = "<!DOCTYPE a [<!ENTITY e0 \"" + std::string(baseLength, 'x') + "\">";
    for (int level = 1; level <= levels; ++level) {
        document += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < fanOut; ++i) {
            document += "&e" + std::to_string(level - 1) + ";";
        }
        document += "\">";
    }
    std::string reference = "&e" + std::to_string(levels) + ";";
    std::string uses;
    // Each "@" in the use becomes a reference to the outermost entity, and every other character
    // is copied. Callers can thus place the reference without knowing how many levels there are. A
    // literal "@" cannot be passed through.
    for (std::size_t at = 0; at < use.size(); ++at) {
        uses += use[at] == '@' ? reference : std::string(1, use[at]);
    }
    return document + "]>" + uses;
}

TEST(XMLParsingSafetyTest, ExpandedValuesAreCapped)
{
    std::string wideAttribute = "<a name=\"";
    std::string wideText = "<a>";
    // A hundred direct references to a base entity of 100,000 characters come to 10,000,000
    // characters without any nesting.
    for (int i = 0; i < 100; ++i) {
        wideAttribute += "&e0;";
        wideText += "&e0;";
    }
    struct Case {
        const char* name;
        std::string document;
        bool inAttribute;
    };
    // The nested cases reach the same 10,000,000 characters as 1,000 times 10 to the 4th power.
    // The last case expands to nothing at all, yet takes 10 to the 8th power references to the
    // empty base entity, so a cap on the length of the result alone would not stop it.
    const std::vector<Case> cases = {
        {"large entity used often in an attribute", nestedEntities(100000, 0, 1, wideAttribute + "\"/>"), true},
        {"large entity used often in text", nestedEntities(100000, 0, 1, wideText + "</a>"), false},
        {"nested entities in an attribute", nestedEntities(1000, 4, 10, "<a name=\"@\"/>"), true},
        {"nested entities in text", nestedEntities(1000, 4, 10, "<a><b>@</b></a>"), false},
        {"many references to an empty entity", nestedEntities(0, 8, 10, "<a name=\"@\"/>"), true},
    };
    // Runs one read and expects readFailed. The failures are non-fatal, so the remaining ways of
    // reading the same value are still tried.
    auto expectRefused = [](const auto& read) {
        try {
            (void)read();
            ADD_FAILURE() << "read a value past the cap";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the try so that only the parse is covered by the handler that accepts
        // parseFailed. The reads further down must fail with readFailed instead.
        std::optional<XMLDocument> document;
        try {
            document = XMLDocument::parse(c.document);
        } catch (const XMLError& error) {
            // libxml2's own amplification check got there first: as good.
            EXPECT_EQ(error.kind(), XMLError::Case::parseFailed);
            continue;
        }
        XMLElement a = *document->rootElement();
        // The same value is read by each accessor that expands it, since a cap that covered only
        // one of them would leave the others open.
        if (c.inAttribute) {
            expectRefused([&] { return a.attribute("name"); });
            expectRefused([&] { return a.attributes(); });
            expectRefused([&] { return document->nodes("//@name").front().stringValue(); });
        } else {
            expectRefused([&] { return a.stringValue(); });
            expectRefused([&] { return document->node().stringValue(); });
        }
    }
}

TEST(XMLParsingSafetyTest, ExpandedValuesBelowTheCapAreWhole)
{
    // Ten characters tripled twice give 90. The surrounding brackets, the child element and the
    // escaped ampersand show that the expansion lands in its place among ordinary text, with
    // nothing cut off or repeated.
    XMLDocument document = XMLDocument::parse(nestedEntities(10, 2, 3, "<a name=\"[@]\">(<b>@</b>)&amp;</a>"));
    std::string expanded(90, 'x');
    XMLElement a = *document.rootElement();
    EXPECT_EQ(a.attribute("name"), "[" + expanded + "]");
    EXPECT_EQ(a.stringValue(), "(" + expanded + ")&");
}

TEST(XMLParsingSafetyTest, HostileInputGivesParseErrors)
{
    // All 100,000 elements are closed properly, so the depth is the only thing wrong with this
    // document.
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 100000; ++i) {
        deep += "</a>";
    }
    std::string junk;
    for (int i = 0; i < 4096; ++i) {
        // 7919 is odd, so the formula visits all 256 byte values once in every 256 steps. The junk
        // is the same on every run, which keeps a failure repeatable.
        junk.push_back(static_cast<char>((i * 7919 + 13) % 256));
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The NUL case passes its length of 10 explicitly; built from a plain literal, the string
    // would end at the NUL and test a truncated document instead.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"blank", "  \n"},
        {"binary junk", junk},
        {"NUL inside", std::string("<a>x\0y</a>", 10)},
        {"deep nesting", deep},
        {"unclosed", "<fcpxml><resources>"},
        {"two roots", "<a/><b/>"},
        {"bad encoding declaration", "<?xml version=\"1.0\" encoding=\"no-such\"?><a/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)XMLDocument::parse(c.bytes);
            ADD_FAILURE() << "parsed";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::parseFailed);
            EXPECT_FALSE(error.message().empty());
        }
    }
}

TEST(XMLParsingSafetyTest, ErrorsStayWithTheirOwnParseAndQuery)
{
    // Error reporting is per context: concurrent failures never mix.
    std::vector<std::thread> threads;
    // One counter per thread. Each thread writes only its own element and the vector is not
    // resized while they run, so no lock is needed. The counters are compared after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            std::string broken = std::string(static_cast<std::size_t>(t + 1), '\n') + "<a><b></a>";
            for (int i = 0; i < 200; ++i) {
                try {
                    (void)XMLDocument::parse(broken);
                    ++wrong[static_cast<std::size_t>(t)];
                } catch (const XMLError& error) {
                    wrong[static_cast<std::size_t>(t)] += error.line() != t + 2;
                }
                XMLDocument good = XMLDocument::parse("<a><b/></a>");
                // Even threads send an expression that does not compile, odd ones a valid
                // expression that yields a number instead of nodes. Both must be reported as
                // xpathFailed, and a query that returns normally counts as wrong.
                try {
                    (void)good.nodes(t % 2 == 0 ? "//[" : "count(//b)");
                    ++wrong[static_cast<std::size_t>(t)];
                } catch (const XMLError& error) {
                    wrong[static_cast<std::size_t>(t)] += error.kind() != XMLError::Case::xpathFailed;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(XMLParsingSafetyTest, UnreadableFileIsAReadError)
{
    try {
        (void)XMLDocument::parseFile(fs::temp_directory_path()); // a folder
        FAIL() << "read a folder";
    } catch (const XMLError& error) {
        EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
    }
}

TEST(XMLParsingSafetyTest, OnlyRegularFilesOfAcceptedSizeAreRead)
{
    std::string pattern = (fs::temp_directory_path() / "xml-files-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    fs::path fifo = folder / "fifo.xml";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // A reader that opened it the ordinary way would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The links check that the type of the target decides, not that of the link. The device behind
    // the second one never reaches an end of file, so reading it to the end would not finish.
    fs::create_symlink(fifo, folder / "link-to-fifo.xml");
    fs::create_symlink("/dev/zero", folder / "link-to-zero.xml");
    // Sparse: one byte past what parse accepts, without writing it.
    fs::path huge = folder / "huge.xml";
    std::ofstream(huge) << "<a/>";
    // The cast comes before the addition because INT_MAX + 1 would overflow as an int.
    fs::resize_file(huge, static_cast<std::uintmax_t>(INT_MAX) + 1);

    const std::vector<fs::path> paths = {fifo, folder / "link-to-fifo.xml", "/dev/zero", folder / "link-to-zero.xml", huge};
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        try {
            (void)XMLDocument::parseFile(path);
            ADD_FAILURE() << "read";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A tree of millions of small nodes takes gigabytes, and past ten million
// nodes every XPath query over the whole tree fails: the parse stops at the
// limit, whatever kind of node makes up the count, and says so.
TEST(XMLParsingSafetyTest, ATreeOfMoreNodesThanAllowedIsRefusedWhileParsing)
{
    const auto repeated = [](const std::string& item, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += item;
        return text;
    };
    // Every document holds between 1,001 and 2,003 nodes, so each passes 500 by far and stays
    // under 2500. The elements between the texts keep these apart; side by side they would join
    // into one node and the count would not grow.
    const struct {
        const char* kind;
        std::string document;
    } cases[] = {
        {"elements", "<a>" + repeated("<gap/>", 1000) + "</a>"},
        {"nested elements", repeated("<a><b/><b/><b/><b/>", 200) + repeated("</a>", 200)},
        {"texts", "<a>" + repeated("x<b/>", 1000) + "</a>"},
        {"comments", "<a>" + repeated("<!---->", 1000) + "</a>"},
        {"processing instructions", "<a>" + repeated("<?p?>", 1000) + "</a>"},
        {"CDATA sections", "<a>" + repeated("<![CDATA[x]]><b/>", 1000) + "</a>"},
        {"entity references", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>" + repeated("&e;", 1000) + "</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        try {
            (void)XMLDocument::parse(c.document, 500);
            ADD_FAILURE() << "parsed";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
            EXPECT_EQ(error.message(), "document too large (more than 500 nodes)");
        }
        // The same document must parse under a higher limit, which shows that the count was the
        // reason for the refusal and not the markup.
        EXPECT_NO_THROW((void)XMLDocument::parse(c.document, 2500));
    }

    // The document node and its 1,001 elements, to the node; a text joins the text before it.
    const std::string gaps = "<a>" + repeated("<gap/>", 1000) + "</a>";
    // 1002 is the document node, the root and 1,000 gaps, so the limit is inclusive and 1001 is
    // already too few. The escaped text after that needs only 3: the document node, the element
    // and a single joined text.
    EXPECT_EQ(XMLDocument::parse(gaps, 1002).nodes("//gap").size(), 1000U);
    EXPECT_THROW((void)XMLDocument::parse(gaps, 1001), XMLError);
    EXPECT_NO_THROW((void)XMLDocument::parse("<a>x&amp;y&lt;z</a>", 3));

    // The process id keeps test runs going on at the same time from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("xml-nodes-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(file) << gaps;
    try {
        (void)XMLDocument::parseFile(file, SIZE_MAX, 1001);
        ADD_FAILURE() << "read";
    } catch (const XMLError& error) {
        EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
        EXPECT_EQ(error.message(), file.string() + ": document too large (more than 1001 nodes)");
    }
    fs::remove(file);
}

// An empty attribute takes more memory in the tree than an element (an
// attribute node over a text node): each counts with the nodes of its value,
// and an element is made only if it fits with all of them.
TEST(XMLParsingSafetyTest, AttributesCountTowardTheNodeLimit)
{
    const auto gaps = [](const std::string& attributes, int count) {
        std::string text = "<a>";
        for (int i = 0; i < count; ++i) text += "<gap" + attributes + "/>";
        return text + "</a>";
    };
    const std::string declared = "<!DOCTYPE a [<!ENTITY e \"x\"><!ATTLIST gap d CDATA \"default\">]>";
    // Each attribute costs one node plus the nodes of its value, and an empty value still has a
    // text node, so two empty attributes cost 4. In the entity case x is an attribute over two
    // references, 3 nodes, and y an attribute over text, reference and text, 4 nodes: 103 + 700 =
    // 803 in total.
    const struct {
        const char* kind;
        std::string document;
        std::size_t nodes; // the document node, <a>, 100 gaps and what each of them carries
    } cases[] = {
        {"no attributes", gaps("", 100), 102},
        {"empty values", gaps(" x=\"\" y=''", 100), 102 + 100 * 4},
        {"texts", gaps(" x=\"v\" y=\"a&amp;b&#65;\"", 100), 102 + 100 * 4},
        {"entity references", declared + gaps(" x=\"&e;&e;\" y=\"p&e;q\"", 100), 103 + 100 * (3 + 4)},
        // A default is not built into the tree; the document type is a node.
        {"defaults", declared + gaps(" x=\"\"", 100), 103 + 100 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The exact count must pass and one less must fail, which pins the way nodes are counted
        // and not just the presence of a limit.
        EXPECT_EQ(XMLDocument::parse(c.document, c.nodes).nodes("//gap").size(), 100U);
        try {
            (void)XMLDocument::parse(c.document, c.nodes - 1);
            ADD_FAILURE() << "parsed";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
            EXPECT_EQ(error.message(), "document too large (more than " + std::to_string(c.nodes - 1) + " nodes)");
        }
    }
}

// `count` copies of `format`, each with its "#" replaced by the copy's number.
std::string numbered(const std::string& format, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        std::string one = format;
        // Only the first "#" of the format is replaced, and the format must contain one: without
        // it find returns npos and replace throws std::out_of_range.
        one.replace(one.find('#'), 1, std::to_string(i));
        text += one;
    }
    return text;
}

// libxml2 checks each attribute of an element against every earlier one
// before any handler sees the element: a million of them take minutes. Such a
// document is refused before libxml2 reads it; each refused case ends with a
// duplicate attribute, which libxml2 itself would report as a parse error.
TEST(XMLParsingSafetyTest, AnElementWithTooManyAttributesIsRefusedBeforeParsing)
{
    // "~" stands for U+4E22, a name character one of whose bytes is a quote.
    const auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : ascii) {
            const std::string unit = c == '~' ? std::string{'\x4E', '\x22'} : std::string{'\0', c};
            bytes += bigEndian ? unit : std::string{unit[1], unit[0]};
        }
        return bytes;
    };
    // One more than allowed, and the final duplicate comes on top of that. The expected kind is
    // readFailed; a parseFailed here would mean that libxml2 had got to the duplicate first.
    const std::size_t tooMany = XMLDocument::maximumAttributes + 1;
    const std::string plain = "<a" + numbered(" a#=\"\"", tooMany) + " a0=\"\"/>";
    // The rows hide the attributes from a simple scan: behind ">" inside values, as namespace
    // declarations, in an entity whose "<" is a character reference, or after comments,
    // instructions and CDATA whose content resembles tags or the end of the document type.
    const struct {
        const char* name;
        std::string document;
    } refused[] = {
        {"empty values", plain},
        {"values holding \">\"", "<a" + numbered(" a#='>'", tooMany) + " a0=''/>"},
        {"namespace declarations", "<a" + numbered(" xmlns:p#=\"u\"", tooMany) + " xmlns:p0=\"u\"/>"},
        {"inside an element", "<r><b/><a" + numbered(" a#=\"\"", tooMany) + " a0=\"\"></a></r>"},
        {"UTF-16LE", utf16("<a" + numbered(" ~#=\"\"", tooMany) + " ~0=\"\"/>", false)},
        {"UTF-16BE", utf16("<a" + numbered(" ~#=\"\"", tooMany) + " ~0=\"\"/>", true)},
        {"spelled by character references in an entity",
         "<!DOCTYPE r [<!ENTITY e \"&#60;a" + numbered(" a#=''", tooMany) + " a0=''/>\">]><r>&e;</r>"},
        {"after markup that holds signs",
         "<!DOCTYPE r [<!ENTITY e ']>'><!-- ]> --><?p ]>?>]><r><![CDATA[<b c=d>]]><!-- <b c=d> --><?p <b c=d>?><a" +
             numbered(" a#=\"\"", tooMany) + " a0=\"\"/></r>"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        try {
            (void)XMLDocument::parse(c.document);
            ADD_FAILURE() << "parsed";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::readFailed) << error.what();
            EXPECT_EQ(error.message(), "document too large (an element with more than " + std::to_string(tooMany - 1) + " attributes)");
        }
    }

    // The counterpart: documents full of equals signs that are not attributes must not be refused.
    // The limit is per element, so 2,000 elements with two attributes each pass, and defaults from
    // the document type do not add to an element's own attributes.
    const struct {
        const char* name;
        std::string document;
    } read[] = {
        {"as many as allowed", "<a" + numbered(" a#=\"\"", XMLDocument::maximumAttributes) + "/>"},
        {"signs in values", "<a v=\"" + std::string(2000, '=') + "\" w='" + std::string(2000, '=') + "'/>"},
        {"signs in text, comments and instructions",
         "<a>" + std::string(2000, '=') + "<!--" + std::string(2000, '=') + "--><?p " + std::string(2000, '=') + "?></a>"},
        {"signs after \"<\" in a CDATA section, a comment and an instruction", "<a><![CDATA[a<b" + std::string(2000, '=') + "]]><!-- a<b" +
                                                                                   std::string(2000, '=') + " --><?p a<b" +
                                                                                   std::string(2000, '=') + "?></a>"},
        {"signs after \"<\" in the document type",
         "<!DOCTYPE a SYSTEM 'a<b" + std::string(2000, '=') + "' [<!-- a<b" + std::string(2000, '=') + " -->]><a/>"},
        {"many elements", "<r>" + numbered("<a x=\"#\" y=\"\"/>", 2000) + "</r>"},
        {"as many besides defaults of the document type",
         "<!DOCTYPE a [<!ATTLIST a" + numbered(" d# CDATA 'v'", 50) + ">]><a" + numbered(" a#=\"\"", tooMany - 1) + "/>"},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW((void)XMLDocument::parse(c.document));
    }
}

// Bytes of a UTF-16 text, with or without a byte-order mark.
std::string utf16Bytes(std::u16string_view text, bool bigEndian, bool byteOrderMark = true)
{
    std::string bytes;
    // The mark is put in front as an ordinary unit and so takes the chosen byte order: FF FE for
    // little-endian, FE FF for big-endian. Units are not validated, so surrogate pairs go through
    // unchanged, and so does the unpaired surrogate one of the cases needs.
    for (const char16_t unit : (byteOrderMark ? u"\uFEFF" : u"") + std::u16string(text)) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// libxml2 would convert other encodings itself, after which no look at the
// bytes tells what markup they spell: only UTF-8 and UTF-16 are read.
TEST(XMLParsingSafetyTest, DocumentsAreReadInUTF8OrUTF16Only)
{
    // The messages show that the encoding is first judged from the bytes and then compared with
    // the declared name. A document that opens in ASCII counts as UTF-8 even when it switches to
    // UTF-16 halfway. The UCS-4 case gives its length of 16 because its text contains NUL bytes.
    const struct {
        const char* name;
        std::string document;
        std::string message;
    } refused[] = {
        // "<a/>" in code page 37 after an ASCII prolog.
        {"EBCDIC declared", std::string("<?xml version=\"1.0\" encoding=\"IBM037\"") + "\x6F\x6E\x4C\x81\x61\x6E",
         "unsupported encoding \"IBM037\" (a document is read in UTF-8 or UTF-16)"},
        {"UTF-7 declared", "<?xml version='1.0' encoding='UTF-7'?>+ADw-a/+AD4-",
         "unsupported encoding \"UTF-7\" (a document is read in UTF-8 or UTF-16)"},
        {"ISO-2022-JP declared", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><a>\x1b$B0!\x1b(B</a>",
         "unsupported encoding \"ISO-2022-JP\" (a document is read in UTF-8 or UTF-16)"},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         "unsupported encoding \"ISO-8859-1\" (a document is read in UTF-8 or UTF-16)"},
        {"UTF-16LE declared in an ASCII prolog", "<?xml version=\"1.0\" encoding=\"UTF-16LE\"" + utf16Bytes(u"?><a/>", false, false),
         "the document declares encoding \"UTF-16LE\" but is written in UTF-8"},
        {"UTF-16 declared in UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
         "the document declares encoding \"UTF-16\" but is written in UTF-8"},
        {"UTF-8 declared in UTF-16", utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", false),
         "the document declares encoding \"UTF-8\" but is written in UTF-16LE"},
        {"the other byte order declared", utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><a/>", false),
         "the document declares encoding \"UTF-16BE\" but is written in UTF-16LE"},
        {"UCS-4", std::string("\0\0\0<\0\0\0a\0\0\0/\0\0\0>", 16), "unsupported encoding UCS-4 (a document is read in UTF-8 or UTF-16)"},
        {"EBCDIC by its first bytes", "\x4C\x6F\xA7\x94\x93\x6F\x6E",
         "unsupported encoding EBCDIC (a document is read in UTF-8 or UTF-16)"},
        {"an unpaired surrogate", utf16Bytes(u"<a>\n\xD800</a>", true), "the document is not UTF-16 (an unpaired surrogate)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        try {
            (void)XMLDocument::parse(c.document);
            ADD_FAILURE() << "parsed";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::parseFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }

    // The encoding is reported as the declaration spells it, including lower case, and is empty
    // when nothing is declared. The plain name UTF-16 fits either byte order, and UTF-16 is
    // recognised even without a byte-order mark.
    const struct {
        const char* name;
        std::string document;
        std::optional<std::string> encoding;
    } read[] = {
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Один 😀</a>", "UTF-8"},
        {"UTF-8 named in lower case after a byte-order mark", "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><a>Один 😀</a>", "utf-8"},
        {"UTF-8 undeclared", "<a>Один 😀</a>", std::nullopt},
        {"UTF-16LE", utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>Один 😀</a>", false), "UTF-16"},
        {"UTF-16BE naming its byte order", utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><a>Один 😀</a>", true), "UTF-16BE"},
        {"UTF-16LE without a byte-order mark", utf16Bytes(u"<?xml version=\"1.0\"?><a>Один 😀</a>", false, false), std::nullopt},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.name);
        const XMLDocument document = XMLDocument::parse(c.document);
        EXPECT_EQ(document.rootElement()->stringValue(), "Один 😀");
        EXPECT_EQ(document.characterEncoding(), c.encoding);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Whatever the input encoding was, the output is UTF-8 and declares it.
        EXPECT_EQ(document.xmlData(false).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>Один 😀</a>", 0), 0U);
    }
}

// libxml2 checks each declaration of the document type against earlier ones
// and each element against the defaults declared for it, looks up names
// through all namespace declarations in scope, and keeps names in a table
// that stops growing: each is bounded, and the parse stops at the bound.
TEST(XMLParsingSafetyTest, DocumentTypeNamespacesAndNamesAreBounded)
{
    // Places one namespace declaration on each level, so that at the innermost element all of them
    // are in scope at once.
    const auto nested = [](std::size_t count) {
        std::string closing;
        for (std::size_t i = 0; i < count; ++i) {
            closing += "</e>";
        }
        return numbered("<e xmlns:p#='u'>", count) + closing;
    };
    const std::size_t declarations = XMLDocument::maximumDeclarations;
    const std::size_t namespaces = XMLDocument::maximumNamespaceDeclarations;
    // Each function builds a document with exactly n of the bounded items. In the parameter entity
    // case the entity itself is the first declaration and each of its n - 1 uses repeats one more,
    // so 64 means 1 + 63; the numbered comment is there only to give the format its "#". The texts
    // spell out 64, so they must change along with the constants.
    const struct {
        const char* name;
        std::function<std::string(std::size_t)> document;
        std::size_t allowed;
        std::string refusal;
    } cases[] = {
        {"element types", [&](std::size_t n) { return "<!DOCTYPE a [" + numbered("<!ELEMENT e# EMPTY>", n) + "]><a/>"; }, declarations,
         "a document type of more than 64 declarations"},
        {"attributes of one list", [&](std::size_t n) { return "<!DOCTYPE a [<!ATTLIST a" + numbered(" d# CDATA 'v'", n) + ">]><a/>"; },
         declarations, "a document type of more than 64 declarations"},
        {"attribute lists", [&](std::size_t n) { return "<!DOCTYPE a [" + numbered("<!ATTLIST u# d CDATA #IMPLIED>", n) + "]><a/>"; },
         declarations, "a document type of more than 64 declarations"},
        {"entities", [&](std::size_t n) { return "<!DOCTYPE a [" + numbered("<!ENTITY e# 'x'>", n) + "]><a/>"; }, declarations,
         "a document type of more than 64 declarations"},
        {"notations", [&](std::size_t n) { return "<!DOCTYPE a [" + numbered("<!NOTATION n# SYSTEM 'x'>", n) + "]><a/>"; }, declarations,
         "a document type of more than 64 declarations"},
        {"declarations of a parameter entity",
         [&](std::size_t n) { return "<!DOCTYPE a [<!ENTITY % p '<!ELEMENT x EMPTY>'>" + numbered("%p;<!--#-->", n - 1) + "]><a/>"; },
         declarations, "a document type of more than 64 declarations"},
        {"namespace declarations of one element", [&](std::size_t n) { return "<a" + numbered(" xmlns:p#='u'", n) + "/>"; }, namespaces,
         "more than 64 namespace declarations"},
        {"nested namespace declarations", nested, namespaces, "more than 64 namespace declarations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly at the bound must parse, which shows that the refusal one step further comes
        // from the count.
        EXPECT_NO_THROW((void)XMLDocument::parse(c.document(c.allowed)));
        try {
            (void)XMLDocument::parse(c.document(c.allowed + 1));
            ADD_FAILURE() << "parsed";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
            EXPECT_EQ(error.message(), "document too large (" + c.refusal + ")");
        }
    }

    // The table also holds the few names libxml2 itself puts there, and the
    // short texts and values it keeps among them.
    const std::size_t names = XMLDocument::maximumNames;
    std::string shortValues = "<a>";
    for (std::size_t i = 0; i < names + 100; ++i) {
        const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        // Writes i as three digits in base 36, so that each value is different and equally short:
        // 10099 becomes "7sj". This works for i below 46,656; beyond that the first index would
        // run off the digits.
        shortValues += std::string("<e v='") + digits[i / 1296] + digits[i / 36 % 36] + digits[i % 36] + "'/>";
    }
    // Goes 100 past the limit rather than one, because the names libxml2 adds itself make the
    // exact tipping point depend on the library.
    const struct {
        const char* name;
        std::string document;
    } tooManyNames[] = {
        {"element names", "<a>" + numbered("<e#/>", names + 100) + "</a>"},
        {"attribute names", "<a>" + numbered("<e a#=''/>", names + 100) + "</a>"},
        {"short values", shortValues + "</a>"},
    };
    for (const auto& c : tooManyNames) {
        SCOPED_TRACE(c.name);
        try {
            (void)XMLDocument::parse(c.document);
            ADD_FAILURE() << "parsed";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::readFailed);
            EXPECT_EQ(error.message(), "document too large (more than 10000 distinct names)");
        }
    }
    // Staying 100 below the limit leaves room for the library's own names and the few others used
    // here. The 100,000 values are all different but five to nine characters long, and unlike the
    // three-character values above they must not count as names, or long documents with varied
    // values would be refused.
    EXPECT_NO_THROW((void)XMLDocument::parse("<a>" + numbered("<e#/>", names - 100) + numbered("<e1 v='1234#'/>", 100000) + "</a>"));
}

} // namespace
} // namespace platform
