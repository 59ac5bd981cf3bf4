#include "Platform/XML/XMLDocument.hpp"

#include <libxml/encoding.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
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
    bool fatal = false;
};

// What one parse reports and counts. The counting handlers wrap libxml2's own
// tree builders: a node beyond the limit is never made, and the parse stops.
// An element counts with the attributes and value texts it is built with.
struct ParseState {
    ParseFailure failure;
    std::size_t maximumNodes = SIZE_MAX;
    // The document node itself is one.
    std::size_t nodes = 1;
    std::size_t declarations = 0;
    std::size_t namespaceDeclarations = 0;
    // Why a limit stopped the parse (XMLError::readFailed), empty if none did.
    std::string refusal;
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

void refuse(void* context, const std::string& reason)
{
    ParseState& state = stateOf(context);
    if (state.refusal.empty()) {
        state.refusal = "document too large (" + reason + ")";
    }
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

std::string tooManyAttributes() { return "an element with more than " + std::to_string(XMLDocument::maximumAttributes) + " attributes"; }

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
    if (static_cast<std::size_t>(xmlDictSize(static_cast<xmlParserCtxtPtr>(context)->dict)) > XMLDocument::maximumNames) {
        refuse(context, "more than " + std::to_string(XMLDocument::maximumNames) + " distinct names");
        return false;
    }
    if (state.nodes <= state.maximumNodes && count <= state.maximumNodes - state.nodes) {
        state.nodes += count;
        return true;
    }
    refuse(context, "more than " + std::to_string(state.maximumNodes) + " nodes");
    return false;
}

// libxml2 is only ever given UTF-8 (XML_PARSE_IGNORE_ENC): a document in
// UTF-16 is converted first, one declaring any other encoding is refused.
// libxml2's own converters would read an ASCII prolog naming, say, EBCDIC or
// UTF-7, after which no look at the bytes tells what markup they spell.
struct SourceText {
    std::string_view bytes;
    std::optional<std::string> converted;
    std::optional<std::string> declaredEncoding;

    [[nodiscard]] std::string_view utf8() const { return converted ? std::string_view(*converted) : bytes; }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool sameName(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The encoding the XML declaration at the start of text names, if it names one.
std::optional<std::string> declaredEncoding(std::string_view text)
{
    if (text.size() < 6 || !text.starts_with("<?xml") || !isBlank(text[5])) {
        return std::nullopt;
    }
    const std::string_view declaration = text.substr(5, text.find("?>") - 5);
    std::size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < declaration.size() && isBlank(declaration[at])) {
            ++at;
        }
    };
    while (true) {
        skipBlanks();
        const std::size_t nameStart = at;
        while (at < declaration.size() && declaration[at] >= 'a' && declaration[at] <= 'z') {
            ++at;
        }
        const std::string_view name = declaration.substr(nameStart, at - nameStart);
        skipBlanks();
        if (name.empty() || at >= declaration.size() || declaration[at] != '=') {
            return std::nullopt;
        }
        ++at;
        skipBlanks();
        if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
            return std::nullopt;
        }
        const std::size_t valueEnd = declaration.find(declaration[at], at + 1);
        if (valueEnd == std::string_view::npos) {
            return std::nullopt;
        }
        if (name == "encoding") {
            return std::string(declaration.substr(at + 1, valueEnd - at - 1));
        }
        at = valueEnd + 1;
    }
}

int lineAt(std::string_view utf8) { return 1 + static_cast<int>(std::count(utf8.begin(), utf8.end(), '\n')); }

std::string utf8FromUTF16(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0) {
        throw XMLError::parseFailed("the document is not UTF-16 (an odd number of bytes)", 0);
    }
    const auto unitAt = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string utf8;
    utf8.reserve(bytes.size() / 2 * 3);
    std::size_t at = bytes.size() >= 2 && unitAt(0) == 0xFEFF ? 2 : 0;
    for (; at < bytes.size(); at += 2) {
        std::uint32_t code = unitAt(at);
        if (code >= 0xD800 && code <= 0xDBFF && at + 3 < bytes.size() && unitAt(at + 2) >= 0xDC00 && unitAt(at + 2) <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(at + 2) - 0xDC00);
            at += 2;
        } else if ((code >= 0xD800 && code <= 0xDFFF) || code == 0) {
            throw XMLError::parseFailed(std::string("the document is not UTF-16 (") +
                                            (code == 0 ? "a NUL character" : "an unpaired surrogate") + ")",
                                        lineAt(utf8));
        }
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

// The encoding libxml2 would tell from the first bytes, as it does before it reads them.
xmlCharEncoding encodingOfFirstBytes(std::string_view bytes)
{
    return xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(std::min<std::size_t>(bytes.size(), 4)));
}

SourceText sourceText(std::string_view bytes)
{
    const auto unsupported = [](const std::string& name) {
        return XMLError::parseFailed("unsupported encoding " + name + " (a document is read in UTF-8 or UTF-16)", 1);
    };
    SourceText source;
    const xmlCharEncoding detected = encodingOfFirstBytes(bytes);
    const bool utf16 = detected == XML_CHAR_ENCODING_UTF16LE || detected == XML_CHAR_ENCODING_UTF16BE;
    if (utf16) {
        source.converted = utf8FromUTF16(bytes, detected == XML_CHAR_ENCODING_UTF16BE);
    } else if (detected == XML_CHAR_ENCODING_NONE || detected == XML_CHAR_ENCODING_UTF8) {
        source.bytes = bytes;
    } else {
        throw unsupported(detected == XML_CHAR_ENCODING_EBCDIC ? "EBCDIC" : "UCS-4");
    }
    // What libxml2 is given must not look like another encoding either.
    const xmlCharEncoding given = encodingOfFirstBytes(source.utf8());
    if (given != XML_CHAR_ENCODING_NONE && given != XML_CHAR_ENCODING_UTF8) {
        throw unsupported("UCS-4");
    }
    const std::string_view text = source.utf8().starts_with("\xEF\xBB\xBF") ? source.utf8().substr(3) : source.utf8();
    source.declaredEncoding = declaredEncoding(text);
    if (!source.declaredEncoding) {
        return source;
    }
    const std::string& declared = *source.declaredEncoding;
    const bool declaresUTF8 = sameName(declared, "UTF-8") || sameName(declared, "UTF8");
    const bool declaresUTF16 = sameName(declared, "UTF-16") || sameName(declared, "UTF16");
    const bool declaresLE = sameName(declared, "UTF-16LE");
    const bool declaresBE = sameName(declared, "UTF-16BE");
    if (!declaresUTF8 && !declaresUTF16 && !declaresLE && !declaresBE) {
        throw unsupported("\"" + declared + "\"");
    }
    const bool matches = utf16 ? declaresUTF16 || (declaresLE && detected == XML_CHAR_ENCODING_UTF16LE) ||
                                     (declaresBE && detected == XML_CHAR_ENCODING_UTF16BE)
                               : declaresUTF8;
    if (!matches) {
        const char* written = !utf16 ? "UTF-8" : detected == XML_CHAR_ENCODING_UTF16LE ? "UTF-16LE" : "UTF-16BE";
        throw XMLError::parseFailed("the document declares encoding \"" + declared + "\" but is written in " + written, 1);
    }
    return source;
}

// libxml2 reads the document through this, a few kilobytes at a time. Once
// it has found the document malformed it goes on reading as well as it can,
// no handler told anything: no limit is counted any more and the scan's view
// of the markup need not hold. So it is given nothing more.
struct Feed {
    std::string_view text;
    std::size_t offset = 0;
    xmlParserCtxtPtr context = nullptr;
};

int readFeed(void* feedPointer, char* buffer, int length)
{
    Feed& feed = *static_cast<Feed*>(feedPointer);
    if (feed.context->wellFormed == 0 || feed.context->instate == XML_PARSER_EOF || length <= 0) {
        return 0;
    }
    const std::size_t count = std::min(static_cast<std::size_t>(length), feed.text.size() - feed.offset);
    // An empty text may have no data at all: memcpy takes no null pointer even for nothing.
    if (count == 0) {
        return 0;
    }
    std::memcpy(buffer, feed.text.data() + feed.offset, count);
    feed.offset += count;
    return static_cast<int>(count);
}

// Where the text at offset ends: just past the first terminator, or at the end.
std::size_t skipPast(std::string_view text, std::size_t offset, std::string_view terminator)
{
    const std::size_t found = text.find(terminator, offset);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}

// Where the start tag whose name begins at offset ends, and whether it holds
// more than maximumAttributes attributes. Each attribute (a namespace
// declaration too) has an "=" outside quotes before the ">" that ends the tag;
// a "<" ends it too (a value cannot hold one: libxml2 ends the tag there), so
// the count is never below what libxml2 reads.
std::size_t pastStartTag(std::string_view text, std::size_t offset, bool& tooMany)
{
    char quote = 0;
    std::size_t attributes = 0;
    for (; offset < text.size(); ++offset) {
        const char c = text[offset];
        if (c == '<') {
            return offset;
        }
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return offset + 1;
        } else if (c == '=' && ++attributes > XMLDocument::maximumAttributes) {
            tooMany = true;
            return offset;
        }
    }
    return offset;
}

// Where the document type declaration whose name begins at offset ends: its
// literals and the comments and processing instructions of its internal
// subset may hold "]" and ">".
std::size_t pastDocumentType(std::string_view text, std::size_t offset)
{
    const auto pastLiteral = [&text](std::size_t quoteAt) { return skipPast(text, quoteAt + 1, text.substr(quoteAt, 1)); };
    while (offset < text.size() && text[offset] != '[' && text[offset] != '>') {
        offset = text[offset] == '"' || text[offset] == '\'' ? pastLiteral(offset) : offset + 1;
    }
    if (offset < text.size() && text[offset] == '[') {
        ++offset;
        while (offset < text.size() && text[offset] != ']') {
            const std::string_view rest = text.substr(offset);
            if (rest.starts_with("<!--")) {
                offset = skipPast(text, offset + 4, "-->");
            } else if (rest.starts_with("<?")) {
                offset = skipPast(text, offset + 2, "?>");
            } else if (rest[0] == '"' || rest[0] == '\'') {
                offset = pastLiteral(offset);
            } else {
                ++offset;
            }
        }
    }
    return skipPast(text, offset, ">");
}

// Whether some start tag of a UTF-8 document may carry more than
// maximumAttributes attributes. The document's markup is followed as XML
// reads it, so signs in text, CDATA sections, comments, processing
// instructions and the document type are not counted. That holds for the part
// libxml2 reads without an error; past its first one, libxml2 is given nothing
// more (readFeed), so what it may still read then is a few kilobytes.
bool mayHoldTooManyAttributes(std::string_view text)
{
    bool tooMany = false;
    std::size_t offset = text.find('<');
    while (offset < text.size() && !tooMany) {
        const std::string_view rest = text.substr(offset);
        if (rest.starts_with("<!--")) {
            offset = skipPast(text, offset + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            offset = skipPast(text, offset + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            offset = skipPast(text, offset + 2, "?>");
        } else if (rest.starts_with("<!DOCTYPE")) {
            offset = pastDocumentType(text, offset + 9);
        } else if (rest.starts_with("<!") || rest.starts_with("</")) {
            offset += 2;
        } else {
            offset = pastStartTag(text, offset + 1, tooMany);
        }
        offset = std::min(text.find('<', offset), text.size());
    }
    return tooMany;
}

// The same for the text of an entity, which is parsed as content where it is
// referenced, by a parse of its own that is not stopped at its first error:
// every "<" may begin a start tag there.
bool entityMayHoldTooManyAttributes(std::string_view text)
{
    bool tooMany = false;
    std::size_t offset = text.find('<');
    while (offset < text.size() && !tooMany) {
        const std::string_view rest = text.substr(offset);
        const bool startTag = !rest.starts_with("<!") && !rest.starts_with("<?") && !rest.starts_with("</");
        offset = startTag ? pastStartTag(text, offset + 1, tooMany) : offset + 1;
        offset = std::min(text.find('<', offset), text.size());
    }
    return tooMany;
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
std::size_t elementNodes(int attributeCount, const xmlChar** attributes)
{
    std::size_t nodes = 1;
    for (int i = 0; i < attributeCount; ++i) {
        nodes += 1 + valueNodes(attributes[5 * i + 3], attributes[5 * i + 4]);
    }
    return nodes;
}

void countedStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int namespaceCount,
                         const xmlChar** namespaces, int attributeCount, int defaultedCount, const xmlChar** attributes)
{
    if (static_cast<std::size_t>(namespaceCount) + static_cast<std::size_t>(attributeCount) > XMLDocument::maximumAttributes) {
        refuse(context, tooManyAttributes());
        return;
    }
    // libxml2 looks up each prefix, and each element without one, through all
    // the declarations in scope.
    ParseState& state = stateOf(context);
    state.namespaceDeclarations += static_cast<std::size_t>(namespaceCount);
    if (state.namespaceDeclarations > XMLDocument::maximumNamespaceDeclarations) {
        refuse(context, "more than " + std::to_string(XMLDocument::maximumNamespaceDeclarations) + " namespace declarations");
        return;
    }
    if (admitNode(context, elementNodes(attributeCount, attributes))) {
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

// Counts a declaration of the internal subset; false (the parse stopped) past
// the limit. libxml2 checks each against earlier ones of its kind, and each
// element against the defaults declared for it.
bool admitDeclaration(void* context)
{
    if (++stateOf(context).declarations <= XMLDocument::maximumDeclarations) {
        return true;
    }
    refuse(context, "a document type of more than " + std::to_string(XMLDocument::maximumDeclarations) + " declarations");
    return false;
}

// An entity's text is parsed as content where it is referenced, and character
// references in it may spell markup the document's own scan did not see.
void scannedEntityDeclaration(void* context, const xmlChar* name, int type, const xmlChar* publicID, const xmlChar* systemID,
                              xmlChar* content)
{
    if (!admitDeclaration(context)) {
        return;
    }
    if (content != nullptr && entityMayHoldTooManyAttributes(reinterpret_cast<const char*>(content))) {
        refuse(context, tooManyAttributes());
        return;
    }
    stateOf(context).builders.entityDecl(context, name, type, publicID, systemID, content);
}

void countedElementDeclaration(void* context, const xmlChar* name, int type, xmlElementContentPtr content)
{
    if (admitDeclaration(context)) {
        stateOf(context).builders.elementDecl(context, name, type, content);
    }
}

void countedAttributeDeclaration(void* context, const xmlChar* element, const xmlChar* name, int type, int def, const xmlChar* defaultValue,
                                 xmlEnumerationPtr values)
{
    // The builder takes the enumerated values.
    if (!admitDeclaration(context)) {
        xmlFreeEnumeration(values);
        return;
    }
    stateOf(context).builders.attributeDecl(context, element, name, type, def, defaultValue, values);
}

void countedNotationDeclaration(void* context, const xmlChar* name, const xmlChar* publicID, const xmlChar* systemID)
{
    if (admitDeclaration(context)) {
        stateOf(context).builders.notationDecl(context, name, publicID, systemID);
    }
}

void countedUnparsedEntityDeclaration(void* context, const xmlChar* name, const xmlChar* publicID, const xmlChar* systemID,
                                      const xmlChar* notation)
{
    if (admitDeclaration(context)) {
        stateOf(context).builders.unparsedEntityDecl(context, name, publicID, systemID, notation);
    }
}

// Called once the document type is read. Its attribute defaults never reach
// the tree (no XML_PARSE_DTDATTR), yet libxml2 would add each to every element
// of its type, checking it against all of the element's attributes: they are
// dropped.
void droppedDefaults(void* context, const xmlChar* name, const xmlChar* externalID, const xmlChar* systemID)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    if (parser->attsDefault != nullptr) {
        xmlHashFree(parser->attsDefault, xmlHashDefaultDeallocator);
        parser->attsDefault = nullptr;
    }
    stateOf(context).builders.externalSubset(context, name, externalID, systemID);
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
    wrap(sax.elementDecl, countedElementDeclaration);
    wrap(sax.attributeDecl, countedAttributeDeclaration);
    wrap(sax.notationDecl, countedNotationDeclaration);
    wrap(sax.unparsedEntityDecl, countedUnparsedEntityDeclaration);
    wrap(sax.externalSubset, droppedDefaults);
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
    // After a fatal error libxml2 goes on parsing, no handler told anything,
    // so no limit is counted: the text of an entity, which it parses from
    // memory, could keep it busy for minutes. Marked ended, it stops at its
    // next check; the input is left in place (xmlStopParser would free it
    // under the code reporting the error).
    if (error->level == XML_ERR_FATAL) {
        failure->fatal = true;
        context->instate = XML_PARSER_EOF;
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
    const SourceText source = sourceText(bytes);
    if (source.utf8().size() > static_cast<std::size_t>(INT_MAX)) {
        throw XMLError::readFailed("document too large");
    }
    if (mayHoldTooManyAttributes(source.utf8())) {
        throw XMLError::readFailed("document too large (" + tooManyAttributes() + ")");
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

    Feed feed{source.utf8(), 0, context.get()};
    xmlDocPtr doc = xmlCtxtReadIO(context.get(), readFeed, nullptr, &feed, nullptr, nullptr, kParseOptions | XML_PARSE_IGNORE_ENC);
    if (state.stopped) {
        xmlFreeDoc(doc);
        throw CancellationError();
    }
    if (!state.refusal.empty()) {
        xmlFreeDoc(doc);
        throw XMLError::readFailed(state.refusal);
    }
    // A document cut short at a fatal error is never taken for a whole one.
    if (failure.fatal && doc != nullptr) {
        xmlFreeDoc(doc);
        doc = nullptr;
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
    // libxml2 read the declaration without its encoding.
    if (source.declaredEncoding && doc->encoding == nullptr) {
        doc->encoding = xmlStrdup(chars(*source.declaredEncoding));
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
