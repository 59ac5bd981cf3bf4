/*
 * Exercises an XML tree wrapper over libxml2 by parsing small documents, editing them through node
 * handles and comparing the serialised text. A document creates or imports nodes, elements take
 * them in, and XPath queries find them again. Handles refer to nodes in the tree, so a change made
 * through one shows up in the document's next output. Misuse is reported by throwing XMLError,
 * whose kind the tests check. Several tests parse their own output again to prove that escaping
 * loses nothing.
 */
#include "Platform/XML/XMLDocument.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace {

// Keeps the order of the nodes, because the callers compare sequences to check document order.
std::vector<std::string> namesOf(const std::vector<XMLNode>& nodes)
{
    std::vector<std::string> names;
    for (const XMLNode& node : nodes) {
        names.push_back(node.name());
    }
    return names;
}

// Gives the first match in document order. Without a match it records a failure and returns a null
// handle. EXPECT is used because the ASSERT macros return without a value and can't stand in a
// function that returns one. The query must select elements, since the result of asElement() is
// dereferenced directly.
XMLElement element(const XMLDocument& document, std::string_view xpath)
{
    std::vector<XMLNode> nodes = document.nodes(xpath);
    EXPECT_FALSE(nodes.empty()) << xpath;
    return nodes.empty() ? XMLElement() : *nodes.front().asElement();
}

TEST(XMLDocumentTest, UnformattedOutputReproducesTheSource)
{
    // What a save must not disturb: declaration, doctype, comments, PIs,
    // indentation, CDATA, attribute order, entity references.
    const std::string source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE fcpxml [\n<!ENTITY studio \"Studio\">\n]>\n"
                               "<fcpxml version=\"1.11\">\n"
                               "    <!-- exported -->\n"
                               "    <?fcp hint?>\n"
                               "    <resources>\n"
                               "        <format id=\"r1\" width=\"1920\" name=\"FFVideoFormat1080p25\" height=\"1080\"/>\n"
                               "    </resources>\n"
                               "    <note><![CDATA[ <raw> & ]]>  &studio;</note>\n"
                               "</fcpxml>\n";
    XMLDocument document = XMLDocument::parse(source);
    // The comparison is byte for byte, so the final newline and the unexpanded &studio; count too.
    EXPECT_EQ(document.xmlData(false), source);
    EXPECT_EQ(document.xmlData(true), source); // text-bearing content is never re-indented
}

TEST(XMLDocumentTest, XPathReturnsNodesInDocumentOrder)
{
    XMLDocument document =
        XMLDocument::parse("<r><b id='1'/><a id='2'><b id='3'/></a><c/><a id='4'/></r>");
    // Neither the order of the union's branches nor grouping by name may show in the result: the
    // ids run 1, 2, 3, 4, which gives b, a, b, a.
    EXPECT_EQ(namesOf(document.nodes("//a | //b")), (std::vector<std::string>{"b", "a", "b", "a"}));
    EXPECT_EQ(namesOf(document.nodes("//c | //b | //a")), (std::vector<std::string>{"b", "a", "b", "c", "a"}));

    std::vector<XMLNode> ids = document.nodes("//@id");
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[2].kind(), XMLNode::Kind::attribute);
    EXPECT_EQ(ids[2].stringValue(), "3");

    // This is the element with id 2. The leading dot in the queries below ties them to it, so only
    // the b with id 3 is found and not the one with id 1.
    XMLElement a = element(document, "//a");
    EXPECT_EQ(a.nodes(".//b").size(), 1u);
    EXPECT_EQ(a.nodes("./*[@id]").size(), 1u);
    EXPECT_TRUE(document.nodes("//missing").empty());
}

TEST(XMLDocumentTest, XPathFailuresCarryLibxml2sMessage)
{
    XMLDocument document = XMLDocument::parse("<r/>");
    // The list mixes broken syntax with queries that parse but can't deliver nodes: an unknown
    // function, and count(), which yields a number instead of a node set.
    for (const char* query : {"//[", "//a[@", "unknown-function()", "count(//r)", "/r/@"}) {
        SCOPED_TRACE(query);
        // The error is caught by hand because its query and message are examined as well as its
        // type.
        try {
            (void)document.nodes(query);
            ADD_FAILURE() << "no error";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::xpathFailed);
            EXPECT_EQ(error.query(), query);
            EXPECT_FALSE(error.message().empty());
        }
    }
}

TEST(XMLDocumentTest, AttributesKeepTheirOrderAndEscapeOnOutput)
{
    XMLDocument document = XMLDocument::parse("<r><t ref=\"r1\" lane=\"1\" offset=\"0s\"/></r>");
    XMLElement title = element(document, "//t");
    // Setting an existing attribute changes it in place, while a new one goes to the end. With ref
    // removed, the order becomes lane, offset, name.
    title.setAttribute("lane", "2");
    title.setAttribute("name", "Tom & \"Jerry\" <3");
    // The result tells whether there was an attribute to remove, so the second call returns false
    // without being an error.
    EXPECT_TRUE(title.removeAttribute("ref"));
    EXPECT_FALSE(title.removeAttribute("ref"));
    EXPECT_EQ(title.attributes(), (std::vector<std::pair<std::string, std::string>>{
                                      {"lane", "2"}, {"offset", "0s"}, {"name", "Tom & \"Jerry\" <3"}}));
    EXPECT_EQ(title.attribute("missing"), std::nullopt);

    XMLDocument reread = XMLDocument::parse(document.xmlData());
    EXPECT_EQ(element(reread, "//t").attribute("name"), "Tom & \"Jerry\" <3");
    EXPECT_NE(document.xmlData().find("lane=\"2\" offset=\"0s\" name=\"Tom &amp; &quot;Jerry&quot; &lt;3\""),
              std::string::npos);
}

TEST(XMLDocumentTest, InsertionCountsEveryChildAndNeverMergesText)
{
    // The line breaks and indentation are text nodes and take up indexes: text 0, marker 1, text
    // 2, filter-video 3, text 4. Inserting at 1 therefore lands after the first indentation and
    // directly before the marker.
    XMLDocument document = XMLDocument::parse("<clip>\n  <marker/>\n  <filter-video/>\n</clip>");
    XMLElement clip = *document.rootElement();
    ASSERT_EQ(clip.children().size(), 5u); // text, marker, text, filter, text

    XMLElement title = document.createElement("title");
    title.setStringValue("Привет & <мир>");
    clip.insertChild(title, 1); // just before <marker>
    EXPECT_EQ(clip.xmlString(), "<clip>\n  <title>Привет &amp; &lt;мир&gt;</title><marker/>\n  <filter-video/>\n</clip>");

    // Adjacent text nodes stay separate (and their handles valid) until normalised.
    XMLNode first = document.createText("a");
    // libxml2's own xmlAddChild merges a text node into a neighbouring one and frees it, which
    // would leave a handle such as this one dangling. Hence the rule that insertion keeps them
    // apart.
    XMLNode second = document.createText("b");
    XMLElement note = document.createElement("note");
    note.appendChild(first);
    note.appendChild(document.importNode(XMLDocument::parse("<x><![CDATA[c]]></x>").rootElement()->children()[0]));
    // The children are now "a", "b" and the CDATA section.
    note.insertChild(second, 1);
    clip.appendChild(note);
    ASSERT_EQ(note.children().size(), 3u);
    EXPECT_EQ(first.stringValue(), "a");
    // Called on the root, yet it reaches the nested note. "a" and "b" become one node, "ab"; the
    // CDATA section is not folded in, so three children become two.
    document.rootElement()->normalizeAdjacentTextNodes();
    ASSERT_EQ(note.children().size(), 2u);
    EXPECT_EQ(note.children()[0].stringValue(), "ab");
    EXPECT_EQ(note.children()[1].kind(), XMLNode::Kind::cdata);
    EXPECT_EQ(second.stringValue(), "b"); // merged-away node is detached, not freed
    EXPECT_FALSE(second.parent().has_value());
}

TEST(XMLDocumentTest, RefusesTreeOperationsThatMakeNoSense)
{
    XMLDocument document = XMLDocument::parse("<r><a/></r>");
    XMLDocument other;
    XMLElement root = *document.rootElement();
    XMLElement a = element(document, "//a");
    // A detached two-level tree, needed for the case that tries to put an element inside its own
    // descendant.
    XMLElement loose = document.createElement("loose");
    loose.appendChild(document.createElement("inner"));
    XMLElement inner = loose.childElements().front();

    struct Case {
        const char* name;
        std::function<void()> operation;
    };
    // The cases run in order on the same document, so each must fail without leaving a trace for
    // the next. The NUL case passes a length because a plain literal would end at the NUL. C0 AF
    // is an overlong form of "/", and ED A0 80 encodes the surrogate U+D800.
    std::vector<Case> cases = {
        {"attached node", [&] { root.appendChild(a); }},
        {"node of another document", [&] { root.appendChild(other.createElement("x")); }},
        {"into its own subtree", [&] { loose.detach(); inner.appendChild(loose); }},
        {"index past the end", [&] { root.insertChild(document.createElement("x"), 5); }},
        {"invalid element name", [&] { (void)document.createElement("1bad name"); }},
        {"invalid attribute name", [&] { a.setAttribute("a b", "1"); }},
        {"undeclared prefix", [&] { a.setAttribute("fcp:x", "1"); }},
        {"null handle", [] { (void)XMLElement().attribute("x"); }},
        {"control character in text", [&] { a.setStringValue("bell\x07"); }},
        {"NUL in an attribute", [&] { a.setAttribute("x", std::string("a\0b", 3)); }},
        {"invalid UTF-8", [&] { (void)document.createText("\xff\xfe"); }},
        {"truncated UTF-8", [&] { a.setAttribute("x", "\xD0"); }},
        {"overlong UTF-8", [&] { a.setAttribute("x", "\xC0\xAF"); }},
        {"surrogate", [&] { a.setStringValue("\xED\xA0\x80"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.operation();
            ADD_FAILURE() << "no error";
        } catch (const XMLError& error) {
            EXPECT_EQ(error.kind(), XMLError::Case::invalidOperation);
        }
    }
    // After all the refused calls the tree must be as it was parsed: no extra children, and no
    // attribute or text on a.
    EXPECT_EQ(document.xmlData(false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a/></r>\n");

    // These characters are allowed but fragile. A parser turns a raw carriage return into a line
    // feed, and raw tabs and line feeds in an attribute into spaces, so they survive the round
    // trip only if written as character references.
    a.setStringValue("tab\tline\ncr\r 😀 ё");
    a.setAttribute("x", "tab\tline\n");
    XMLDocument reread = XMLDocument::parse(document.xmlData());
    EXPECT_EQ(element(reread, "//a").stringValue(), "tab\tline\ncr\r 😀 ё");
    EXPECT_EQ(element(reread, "//a").attribute("x"), "tab\tline\n");
}

TEST(XMLDocumentTest, CopiesAreDeepAndIndependent)
{
    XMLDocument document = XMLDocument::parse("<r><t lane=\"1\"><p v=\"x\"/></t></r>");
    XMLElement t = element(document, "//t");

    // The copy includes the nested p but has no parent. Changing its v must leave the original's
    // "x" alone.
    XMLElement copy = *t.copy().asElement();
    EXPECT_FALSE(copy.parent().has_value());
    copy.childElements().front().setAttribute("v", "changed");
    EXPECT_EQ(element(document, "//p").attribute("v"), "x");

    XMLDocument duplicate = document.copy();
    element(duplicate, "//t").setAttribute("lane", "9");
    EXPECT_EQ(t.attribute("lane"), "1");

    XMLDocument target;
    // Importing makes a deep copy that belongs to the target but is not yet placed in its tree;
    // setRootElement does that.
    XMLElement imported = *target.importNode(t).asElement();
    target.setRootElement(imported);
    t.detach(); // the source can change or go away; the import is its own
    EXPECT_EQ(target.rootElement()->xmlString(), "<t lane=\"1\"><p v=\"x\"/></t>");
}

TEST(XMLDocumentTest, NewDocumentsSerialiseWithDeclarationAndIndentation)
{
    XMLDocument document;
    EXPECT_FALSE(document.rootElement().has_value());
    XMLElement root = document.createElement("fcpxml");
    root.setAttribute("version", "1.13");
    XMLElement resources = document.createElement("resources");
    resources.appendChild(document.createElement("effect"));
    root.appendChild(resources);
    document.setRootElement(root);
    document.setCharacterEncoding("UTF-8");
    // An explicit false differs from leaving the value unset: it writes standalone="no" into the
    // declaration.
    document.setStandalone(false);
    EXPECT_EQ(document.standalone(), false);
    // With no text nodes in the tree, the default output is free to indent, here by two spaces a
    // level.
    EXPECT_EQ(document.xmlData(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                                  "<fcpxml version=\"1.13\">\n"
                                  "  <resources>\n"
                                  "    <effect/>\n"
                                  "  </resources>\n"
                                  "</fcpxml>\n");
}

TEST(XMLDocumentTest, DetachedNodesLiveAsLongAsTheirDocument)
{
    // Freed with the document whether or not they went back into the tree
    // (checked under the sanitiser build).
    XMLDocument document = XMLDocument::parse("<r><a><b/></a>text</r>");
    XMLElement root = *document.rootElement();
    XMLElement a = element(document, "//a");
    // Detaching a first leaves root with only its text, so replacing root's content later can't
    // affect a, which by then lives under fresh.
    a.detach();
    root.detach();
    XMLElement fresh = document.createElement("fresh");
    fresh.appendChild(a);
    // Copied while fresh is still outside the tree, so the copy stays unattached when fresh
    // becomes the root.
    XMLNode orphanCopy = fresh.copy();
    document.setRootElement(fresh);
    root.setStringValue("replaced");
    EXPECT_EQ(document.rootElement()->xmlString(), "<fresh><a><b/></a></fresh>");
    EXPECT_EQ(orphanCopy.xmlString(), "<fresh><a><b/></a></fresh>");
    EXPECT_EQ(root.xmlString(), "<r>replaced</r>");

    // Declared last, moved is destroyed first, while the handles above still exist; tearing down
    // the document has to cope with that order.
    XMLDocument moved = std::move(document);
    EXPECT_EQ(moved.rootElement()->name(), "fresh");
}

} // namespace
} // namespace platform
