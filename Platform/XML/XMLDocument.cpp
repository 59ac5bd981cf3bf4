#include "Platform/XML/XMLDocument.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "Platform/XML/XMLSupport.hpp"

namespace platform {

using namespace detail;

struct XMLDocument::Impl : DocumentState {
    explicit Impl(xmlDocPtr document)
    {
        doc = document;
        doc->_private = static_cast<DocumentState*>(this);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { freeDocument(*this); }
};

namespace {

// Only NONET on top of the defaults: no NOENT (entity references stay
// references and external entities are never loaded), no DTDLOAD/DTDATTR/
// DTDVALID (no external subset), no NOBLANKS and no NOCDATA (white space and
// CDATA stay), no HUGE (libxml2's depth and amplification limits stay on).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;

struct ParseFailure {
    std::string message;
    int line = 0;
};

// What one parse reports and counts. The counting handlers wrap libxml2's own
// tree builders: a node beyond the limit is never made, and the parse stops.
// An element counts with the attributes and value texts it is built with.
struct ParseState {
    ParseFailure failure;
    std::size_t maximumNodes = SIZE_MAX;
    // The document node itself is one.
    std::size_t nodes = 1;
    bool tooManyNodes = false;
    bool tooManyAttributes = false;
    // Asked between nodes: a parse nobody waits for any more ends early.
    std::stop_token stop;
    bool stopped = false;
    xmlSAXHandler builders{};
};

ParseState& stateOf(void* context)
{
    // Entity content is parsed in a sub-context that carries the same _private.
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Counts the nodes the builder is about to make, all or none; false (the
// parse stopped) past the limit.
bool admitNode(void* context, std::size_t count)
{
    ParseState& state = stateOf(context);
    if (state.stop.stop_requested()) {
        state.stopped = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return false;
    }
    if (state.nodes <= state.maximumNodes && count <= state.maximumNodes - state.nodes) {
        state.nodes += count;
        return true;
    }
    state.tooManyNodes = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    return false;
}

// How the text to scan stores its characters, as libxml2 tells from its first bytes.
struct CodeUnits {
    std::size_t width = 1;
    bool bigEndian = false;
    bool ebcdic = false;
};

CodeUnits codeUnitsOf(std::string_view bytes)
{
    const auto startsWith = [&bytes](std::initializer_list<unsigned char> prefix) {
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                           [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
    };
    if (startsWith({0x00, 0x00, 0xFE, 0xFF}) || startsWith({0x00, 0x00, 0x00, 0x3C})) {
        return {4, true, false};
    }
    if (startsWith({0xFF, 0xFE, 0x00, 0x00}) || startsWith({0x3C, 0x00, 0x00, 0x00})) {
        return {4, false, false};
    }
    if (startsWith({0xFE, 0xFF}) || startsWith({0x00, 0x3C, 0x00, 0x3F})) {
        return {2, true, false};
    }
    if (startsWith({0xFF, 0xFE}) || startsWith({0x3C, 0x00, 0x3F, 0x00})) {
        return {2, false, false};
    }
    if (startsWith({0x4C, 0x6F, 0xA7, 0x94})) {
        return {1, false, true};
    }
    return {};
}

// The character of one code unit, as far as the scan tells them apart.
char scannedCharacter(std::string_view bytes, std::size_t offset, const CodeUnits& units)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < units.width; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[offset + (units.bigEndian ? i : units.width - 1 - i)]);
        value = (value << 8) | byte;
    }
    if (units.ebcdic) {
        switch (value) {
        case 0x4C: return '<';
        case 0x6E: return '>';
        case 0x7E: return '=';
        case 0x7F: return '"';
        case 0x7D: return '\'';
        case 0x5A: return '!';
        case 0x6F: return '?';
        case 0x61: return '/';
        default: return 'x';
        }
    }
    return value < 0x80 ? static_cast<char>(value) : 'x';
}

// Whether some start tag in text may carry more than maximumAttributes
// attributes. Each attribute (a namespace declaration too) has an "=" outside
// quotes between its tag's "<" and the ">" or "<" that ends the tag (a value
// cannot hold "<": libxml2 ends the tag there), so the count is never below
// what libxml2 reads; "<!", "<?" and "</" begin no start tag.
bool mayHoldTooManyAttributes(std::string_view text, const CodeUnits& units)
{
    enum class Place { outside, tag, quoted };
    Place place = Place::outside;
    char quote = 0;
    std::size_t attributes = 0;
    const std::size_t end = text.size() - text.size() % units.width;
    for (std::size_t offset = 0; offset < end; offset += units.width) {
        const char c = scannedCharacter(text, offset, units);
        if (c == '<') {
            const char next = offset + units.width < end ? scannedCharacter(text, offset + units.width, units) : '!';
            place = next == '!' || next == '?' || next == '/' ? Place::outside : Place::tag;
            attributes = 0;
        } else if (place == Place::quoted) {
            if (c == quote) {
                place = Place::tag;
            }
        } else if (place == Place::tag) {
            if (c == '"' || c == '\'') {
                place = Place::quoted;
                quote = c;
            } else if (c == '>') {
                place = Place::outside;
            } else if (c == '=' && ++attributes > XMLDocument::maximumAttributes) {
                return true;
            }
        }
    }
    return false;
}

void refuseAttributes(void* context)
{
    stateOf(context).tooManyAttributes = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void countedInternalSubset(void* context, const xmlChar* name, const xmlChar* externalID, const xmlChar* systemID)
{
    if (admitNode(context, 1)) {
        stateOf(context).builders.internalSubset(context, name, externalID, systemID);
    }
}

// The nodes libxml2's builder hangs under an attribute for its value: one for
// each run of text (an empty value has one) and one for each entity reference
// it keeps (character references are text).
std::size_t valueNodes(const xmlChar* value, const xmlChar* end)
{
    std::size_t nodes = 0;
    bool inText = false;
    for (const xmlChar* c = value; c < end; ++c) {
        if (*c == '&' && c + 1 < end && c[1] != '#') {
            ++nodes;
            inText = false;
            while (c + 1 < end && *c != ';') {
                ++c;
            }
        } else if (!inText) {
            ++nodes;
            inText = true;
        }
    }
    return std::max<std::size_t>(nodes, 1);
}

// An element with its attributes, each of which the tree holds as an attribute
// node over the nodes of its value (some 250 bytes for an empty one, more than
// an element): a document of attributes weighs what the tree makes of it.
std::size_t elementNodes(void* context, int attributeCount, int defaultedCount, const xmlChar** attributes)
{
    // Defaults of the document type reach the tree only when it is to be completed.
    const bool completed = (static_cast<xmlParserCtxtPtr>(context)->loadsubset & XML_COMPLETE_ATTRS) != 0;
    const int built = completed ? attributeCount : attributeCount - defaultedCount;
    std::size_t nodes = 1;
    for (int i = 0; i < built; ++i) {
        nodes += 1 + valueNodes(attributes[5 * i + 3], attributes[5 * i + 4]);
    }
    return nodes;
}

void countedStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int namespaceCount,
                         const xmlChar** namespaces, int attributeCount, int defaultedCount, const xmlChar** attributes)
{
    // Defaults of the document type count: libxml2 checked them against the element's own.
    if (static_cast<std::size_t>(namespaceCount) + static_cast<std::size_t>(attributeCount) > XMLDocument::maximumAttributes) {
        refuseAttributes(context);
        return;
    }
    if (admitNode(context, elementNodes(context, attributeCount, defaultedCount, attributes))) {
        stateOf(context).builders.startElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
                                                 defaultedCount, attributes);
    }
}

// Text joins a text node just before it (as libxml2's builder does), else makes one.
bool makesTextNode(void* context)
{
    const xmlNode* parent = static_cast<xmlParserCtxtPtr>(context)->node;
    if (parent == nullptr) {
        return false;
    }
    const xmlNode* last = parent->last;
    return last == nullptr || last->type != XML_TEXT_NODE || last->name != xmlStringText;
}

void countedCharacters(void* context, const xmlChar* text, int length)
{
    if (!makesTextNode(context) || admitNode(context, 1)) {
        stateOf(context).builders.characters(context, text, length);
    }
}

void countedWhitespace(void* context, const xmlChar* text, int length)
{
    if (!makesTextNode(context) || admitNode(context, 1)) {
        stateOf(context).builders.ignorableWhitespace(context, text, length);
    }
}

void countedCDATA(void* context, const xmlChar* text, int length)
{
    // A CDATA section joins one just before it.
    const xmlNode* parent = static_cast<xmlParserCtxtPtr>(context)->node;
    const bool makesNode = parent != nullptr && (parent->last == nullptr || parent->last->type != XML_CDATA_SECTION_NODE);
    if (!makesNode || admitNode(context, 1)) {
        stateOf(context).builders.cdataBlock(context, text, length);
    }
}

void countedComment(void* context, const xmlChar* text)
{
    if (admitNode(context, 1)) {
        stateOf(context).builders.comment(context, text);
    }
}

void countedInstruction(void* context, const xmlChar* target, const xmlChar* data)
{
    if (admitNode(context, 1)) {
        stateOf(context).builders.processingInstruction(context, target, data);
    }
}

void countedReference(void* context, const xmlChar* name)
{
    if (admitNode(context, 1)) {
        stateOf(context).builders.reference(context, name);
    }
}

// An entity's text is parsed as content where it is referenced, and character
// references in it may spell markup the document's own scan did not see.
void scannedEntityDeclaration(void* context, const xmlChar* name, int type, const xmlChar* publicID, const xmlChar* systemID,
                              xmlChar* content)
{
    if (content != nullptr && mayHoldTooManyAttributes(reinterpret_cast<const char*>(content), CodeUnits{})) {
        refuseAttributes(context);
        return;
    }
    stateOf(context).builders.entityDecl(context, name, type, publicID, systemID, content);
}

// Puts the counting handlers in front of the builders the context has.
void countNodes(xmlSAXHandler& sax, ParseState& state)
{
    state.builders = sax;
    const auto wrap = [](auto& handler, auto counted) {
        if (handler != nullptr) {
            handler = counted;
        }
    };
    wrap(sax.internalSubset, countedInternalSubset);
    wrap(sax.startElementNs, countedStartElement);
    wrap(sax.characters, countedCharacters);
    wrap(sax.ignorableWhitespace, countedWhitespace);
    wrap(sax.cdataBlock, countedCDATA);
    wrap(sax.comment, countedComment);
    wrap(sax.processingInstruction, countedInstruction);
    wrap(sax.reference, countedReference);
    wrap(sax.entityDecl, scannedEntityDeclaration);
}

std::string trimmed(const char* message)
{
    std::string text = message == nullptr ? std::string() : std::string(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

void recordParseError(void* userData, xmlErrorPtr error)
{
    // userData is the parser context (or a sub-context for entity content,
    // which carries the same _private).
    auto* context = static_cast<xmlParserCtxtPtr>(userData);
    if (context == nullptr || context->_private == nullptr || error == nullptr || error->level < XML_ERR_ERROR) {
        return;
    }
    auto* failure = &static_cast<ParseState*>(context->_private)->failure;
    if (failure->message.empty()) {
        failure->message = trimmed(error->message);
        failure->line = error->line;
    }
}

struct ParserDeleter {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};

} // namespace

XMLDocument::XMLDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XMLDocument::XMLDocument()
{
    initialiseLibrary();
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (doc == nullptr) {
        throw XMLError::invalidOperation("cannot create a document");
    }
    impl_ = std::make_unique<Impl>(doc);
}

XMLDocument::XMLDocument(XMLDocument&&) noexcept = default;
XMLDocument& XMLDocument::operator=(XMLDocument&&) noexcept = default;
XMLDocument::~XMLDocument() = default;

XMLDocument::Impl& XMLDocument::impl() const
{
    if (!impl_) {
        throw XMLError::invalidOperation("moved-from document");
    }
    return *impl_;
}

XMLDocument XMLDocument::parse(std::string_view bytes, std::size_t maximumNodes, std::stop_token stop)
{
    initialiseLibrary();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw XMLError::readFailed("document too large");
    }
    std::unique_ptr<xmlParserCtxt, ParserDeleter> context(xmlNewParserCtxt());
    if (!context) {
        throw XMLError::parseFailed("cannot create a parser", 0);
    }
    // Errors go to this context's handler instead of libxml2's global channel.
    ParseState state;
    state.maximumNodes = maximumNodes;
    state.stop = std::move(stop);
    ParseFailure& failure = state.failure;
    GenericErrorsMuted muted;
    context->_private = &state;
    context->sax->serror = recordParseError;
    countNodes(*context->sax, state);
    const auto tooManyAttributes = [] {
        return XMLError::readFailed("document too large (an element with more than " + std::to_string(maximumAttributes) + " attributes)");
    };
    if (mayHoldTooManyAttributes(bytes, codeUnitsOf(bytes))) {
        throw tooManyAttributes();
    }

    // A non-null pointer even for empty input, so libxml2 reports an empty document.
    const char* data = bytes.empty() ? "" : bytes.data();
    xmlDocPtr doc = xmlCtxtReadMemory(context.get(), data, static_cast<int>(bytes.size()), nullptr, nullptr, kParseOptions);
    if (state.stopped) {
        xmlFreeDoc(doc);
        throw CancellationError();
    }
    if (state.tooManyAttributes) {
        xmlFreeDoc(doc);
        throw tooManyAttributes();
    }
    if (state.tooManyNodes) {
        xmlFreeDoc(doc);
        throw XMLError::readFailed("document too large (more than " + std::to_string(maximumNodes) + " nodes)");
    }
    if (doc == nullptr) {
        if (failure.message.empty()) {
            xmlErrorPtr last = xmlCtxtGetLastError(context.get());
            failure.message = last != nullptr ? trimmed(last->message) : std::string();
            failure.line = last != nullptr ? last->line : 0;
        }
        if (failure.message.empty()) {
            failure.message = "the document is not well-formed";
        }
        throw XMLError::parseFailed(failure.message, failure.line);
    }
    return XMLDocument(std::make_unique<Impl>(doc));
}

XMLDocument XMLDocument::parseFile(const std::filesystem::path& path, std::size_t maximumBytes, std::size_t maximumNodes,
                                   std::stop_token stop)
{
    // parse takes at most INT_MAX bytes (libxml2 counts in int).
    const std::size_t limit = std::min(maximumBytes, static_cast<std::size_t>(INT_MAX));
    std::string bytes;
    try {
        bytes = readRegularFile(path, limit);
    } catch (const RegularFileError& error) {
        throw XMLError::readFailed(path.string() + ": " +
                                   (error.kind() == RegularFileError::Case::tooLarge
                                        ? "document too large (more than " + std::to_string(limit) + " bytes)"
                                        : error.reason()));
    }
    try {
        return parse(bytes, maximumNodes, std::move(stop));
    } catch (const XMLError& error) {
        if (error.kind() == XMLError::Case::readFailed) {
            throw XMLError::readFailed(path.string() + ": " + error.message());
        }
        throw;
    }
}

XMLDocument XMLDocument::copy() const
{
    xmlDocPtr doc = xmlCopyDoc(impl().doc, 1);
    if (doc == nullptr) {
        throw XMLError::invalidOperation("copy failed");
    }
    return XMLDocument(std::make_unique<Impl>(doc));
}

XMLNode XMLDocument::node() const { return XMLNode(reinterpret_cast<xmlNodePtr>(impl().doc)); }

std::optional<XMLElement> XMLDocument::rootElement() const
{
    xmlNodePtr root = xmlDocGetRootElement(impl().doc);
    if (root == nullptr) {
        return std::nullopt;
    }
    return XMLElement(root);
}

void XMLDocument::setRootElement(const XMLElement& root)
{
    xmlDocPtr doc = impl().doc;
    xmlNodePtr node = root.checked();
    if (node->doc != doc) {
        throw XMLError::invalidOperation("the root belongs to another document; import it first");
    }
    if (node->parent != nullptr) {
        throw XMLError::invalidOperation("the root already has a parent; detach it first");
    }
    forgetDetached(node);
    xmlNodePtr previous = xmlDocSetRootElement(doc, node);
    if (previous != nullptr && previous != node) {
        keepDetached(previous);
    }
}

XMLElement XMLDocument::createElement(std::string_view name)
{
    xmlDocPtr doc = impl().doc;
    std::string qualified(name);
    if (qualified.empty() || xmlValidateQName(chars(qualified), 0) != 0) {
        throw XMLError::invalidOperation("invalid element name \"" + qualified + "\"");
    }
    xmlNodePtr node = xmlNewDocNode(doc, nullptr, chars(qualified), nullptr);
    if (node == nullptr) {
        throw XMLError::invalidOperation("cannot create element");
    }
    keepDetached(node);
    return XMLElement(node);
}

XMLNode XMLDocument::createText(std::string_view text)
{
    xmlDocPtr doc = impl().doc;
    std::string value(text);
    requireXMLText(value, "text");
    xmlNodePtr node = xmlNewDocText(doc, chars(value));
    if (node == nullptr) {
        throw XMLError::invalidOperation("cannot create text");
    }
    keepDetached(node);
    return XMLNode(node);
}

XMLNode XMLDocument::importNode(const XMLNode& source)
{
    xmlDocPtr doc = impl().doc;
    xmlNodePtr node = source.checked();
    if (!detail::isContentNode(node)) {
        throw XMLError::invalidOperation("this kind of node cannot be imported");
    }
    xmlNodePtr copy = xmlDocCopyNode(node, doc, 1);
    if (copy == nullptr) {
        throw XMLError::invalidOperation("copy failed");
    }
    keepDetached(copy);
    return XMLNode(copy);
}

std::vector<XMLNode> XMLDocument::nodes(std::string_view xpath) const { return node().nodes(xpath); }

std::string XMLDocument::version() const { return text(impl().doc->version); }

std::optional<std::string> XMLDocument::characterEncoding() const
{
    const xmlChar* encoding = impl().doc->encoding;
    if (encoding == nullptr) {
        return std::nullopt;
    }
    return text(encoding);
}

void XMLDocument::setCharacterEncoding(std::string_view encoding)
{
    xmlDocPtr doc = impl().doc;
    std::string value(encoding);
    xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = xmlStrdup(chars(value));
}

std::optional<bool> XMLDocument::standalone() const
{
    int value = impl().doc->standalone;
    if (value == 0 || value == 1) {
        return value == 1;
    }
    return std::nullopt;
}

void XMLDocument::setStandalone(bool standalone) { impl().doc->standalone = standalone ? 1 : 0; }

std::string XMLDocument::xmlData(bool prettyPrint) const { return serialise(impl().doc, prettyPrint); }

} // namespace platform
