#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/XML/XMLElement.hpp"
#include "Platform/XML/XMLError.hpp"
#include "Platform/XML/XMLNode.hpp"

namespace platform {

// An XML document tree over libxml2. Owns every node of the tree and every
// node created for it; handles (XMLNode, XMLElement) stay valid as long as
// the document lives. Move-only; copy() makes an independent deep copy.
//
// Parsing keeps what libxml2 can keep of the source: white space, CDATA
// sections, comments, processing instructions, the document type declaration
// with its internal subset, entity references (as references, unexpanded),
// attribute and namespace order and prefixes. It never loads anything: no
// network, no external entities, no external DTD subset, no DTD default
// attributes, no XInclude; libxml2's limits on nesting depth and entity
// amplification stay on. Values read from the tree expand entity references
// up to a cap (XMLNode::stringValue).
class XMLDocument {
public:
    // An empty document: XML version "1.0", no root element.
    XMLDocument();
    XMLDocument(XMLDocument&&) noexcept;
    XMLDocument& operator=(XMLDocument&&) noexcept;
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;
    ~XMLDocument();

    // The most attributes one element may carry, namespace declarations
    // counted. libxml2 checks each attribute of an element against every
    // earlier one before the element is built: a million of them take
    // minutes, and a document of elements of a thousand is read twelve times
    // slower than a project of its size. A document that may hold such an
    // element is refused before libxml2 reads it. Attribute defaults of the
    // document type are never added to an element.
    static constexpr std::size_t maximumAttributes = 256;
    // The most declarations (element types, each attribute of an attribute
    // list, entities, notations) the internal subset of the document type may
    // hold: libxml2 checks each against the earlier ones. No project or
    // property list holds any.
    static constexpr std::size_t maximumDeclarations = 64;
    // The most namespace declarations a document may hold: libxml2 looks up
    // each prefixed name, and each name without a prefix, through every
    // declaration in scope. Projects and property lists use none.
    static constexpr std::size_t maximumNamespaceDeclarations = 64;
    // The most distinct names (of elements, attributes, entities, prefixes and
    // targets, with the short texts and values libxml2 keeps among them) a
    // document may use. libxml2's table of them stops growing at a few
    // thousand slots, so each name read costs more the more there are; a long
    // project uses some two hundred.
    static constexpr std::size_t maximumNames = 10'000;

    // A document is read in UTF-8 or UTF-16 (told by a byte-order mark or the
    // first characters); a document in another encoding, or declaring one, or
    // declaring UTF-8 while written in UTF-16 or the reverse, is
    // XMLError::parseFailed ("unsupported encoding …", "the document declares
    // encoding … but is written in …").
    //
    // Throws XMLError::parseFailed with libxml2's first error, and
    // XMLError::readFailed ("document too large (more than N nodes)") as soon
    // as the tree would hold more than maximumNodes nodes, the document node
    // counted: elements, texts, CDATA sections, comments, processing
    // instructions, entity references and the document type, and each
    // attribute with the texts and entity references of its value (an
    // element is made only if it fits with all its attributes; an attribute
    // takes more memory than an element). No node beyond the limit is made.
    // An element with more than maximumAttributes attributes, in the document
    // or in the text of an entity it declares, is XMLError::readFailed
    // ("document too large (an element with more than N attributes)"), and so
    // are more than maximumDeclarations declarations ("… (a document type of
    // more than N declarations)"), more than maximumNamespaceDeclarations
    // namespace declarations ("… (more than N namespace declarations)") and
    // more than maximumNames distinct names ("… (more than N distinct
    // names)"). libxml2 reads nothing past its first fatal error. Throws
    // platform::CancellationError once `stop` is requested (checked before
    // each node is made), the partial tree freed.
    static XMLDocument parse(std::string_view bytes, std::size_t maximumNodes = SIZE_MAX, std::stop_token stop = {});
    // Reads the whole file first, then parses it. XMLError::readFailed when it
    // cannot, when path does not name a regular file (a FIFO, a device) and
    // when the file is larger than maximumBytes or than parse accepts, or its
    // tree larger than maximumNodes; these messages begin with the path.
    static XMLDocument parseFile(const std::filesystem::path& path, std::size_t maximumBytes = SIZE_MAX,
                                 std::size_t maximumNodes = SIZE_MAX, std::stop_token stop = {});

    [[nodiscard]] XMLDocument copy() const;

    // The document node itself, e.g. as an XPath context.
    [[nodiscard]] XMLNode node() const;
    [[nodiscard]] std::optional<XMLElement> rootElement() const;
    // root must be a detached element of this document; a previous root
    // becomes detached.
    void setRootElement(const XMLElement& root);

    // New detached nodes of this document. Names must be valid qualified
    // names, texts as for XMLElement::setStringValue.
    [[nodiscard]] XMLElement createElement(std::string_view name);
    [[nodiscard]] XMLNode createText(std::string_view text);
    // A detached deep copy, owned by this document, of a node of any document.
    [[nodiscard]] XMLNode importNode(const XMLNode& node);

    // XPath from the document node; see XMLNode::nodes.
    [[nodiscard]] std::vector<XMLNode> nodes(std::string_view xpath) const;

    [[nodiscard]] std::string version() const;
    [[nodiscard]] std::optional<std::string> characterEncoding() const;
    void setCharacterEncoding(std::string_view encoding);
    // Empty when the XML declaration says nothing about it.
    [[nodiscard]] std::optional<bool> standalone() const;
    void setStandalone(bool standalone);

    // The whole document in UTF-8 with its XML declaration. prettyPrint
    // indents element-only content; elements holding text (white space kept
    // from the source included) are written as they are.
    [[nodiscard]] std::string xmlData(bool prettyPrint = true) const;

private:
    struct Impl;
    explicit XMLDocument(std::unique_ptr<Impl> impl);
    Impl& impl() const;

    std::unique_ptr<Impl> impl_;
};

} // namespace platform
