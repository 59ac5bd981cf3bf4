/*
 * Does the libxml2 work that the node and element handles rely on. Ownership runs through a
 * DocumentState reached from the document's _private field: nodes outside the tree are entered in
 * its detached set, and freeDocument releases those before the tree. Values are read with an
 * explicit stack and a length cap, and XPath queries run in a fresh context with compiled
 * expressions cached per thread. XPath contexts, their results and output buffers sit in
 * unique_ptr, so a throw still frees them.
 */
#include "Platform/XML/XMLSupport.hpp"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Platform/XML/XMLError.hpp"

namespace platform::detail {

void initialiseLibrary()
{
    // libxml2 wants one initialisation before threads use it.
    static std::once_flag once;
    // Later calls cost little, and threads arriving during the first one wait until it has
    // finished.
    std::call_once(once, [] { xmlInitParser(); });
}

namespace {

// Has the variadic signature libxml2 asks for; its default handler would print to stderr.
void ignoreGenericError(void*, const char*, ...) {}

} // namespace

// Remembers the current handler and its context before replacing them. The destructor puts both
// back, also when an exception unwinds, so nested guards restore correctly in reverse order.
GenericErrorsMuted::GenericErrorsMuted() : handler_(xmlGenericError), context_(xmlGenericErrorContext)
{
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
}

GenericErrorsMuted::~GenericErrorsMuted() { xmlSetGenericErrorFunc(context_, handler_); }

DocumentState& stateOf(xmlDocPtr doc)
{
    // _private is the field libxml2 leaves to the application. It must hold a DocumentState,
    // because the cast below cannot check that.
    if (doc == nullptr || doc->_private == nullptr) {
        throw XMLError::invalidOperation("node does not belong to a document of this layer");
    }
    return *static_cast<DocumentState*>(doc->_private);
}

void keepDetached(xmlNodePtr node) { stateOf(node->doc).detached.insert(node); }

void forgetDetached(xmlNodePtr node) { stateOf(node->doc).detached.erase(node); }

void freeDocument(DocumentState& state)
{
    // A second call finds doc null and does nothing.
    if (state.doc == nullptr) {
        return;
    }
    // Collect first: freeing one detached subtree may free other entries.
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr node : state.detached) {
        // An entry that has a parent is freed along with whatever it hangs in, so only the tops
        // are collected.
        if (node->parent == nullptr) {
            roots.push_back(node);
        }
    }
    for (xmlNodePtr node : roots) {
        // This comes before xmlFreeDoc because xmlFreeNode looks through node->doc at the
        // document's dictionary to tell which strings it may free. It also accepts the attributes
        // that removeAttribute detaches.
        xmlFreeNode(node);
    }
    state.detached.clear();
    state.doc->_private = nullptr;
    xmlFreeDoc(state.doc);
    state.doc = nullptr;
}

std::string text(const xmlChar* value) { return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value)); }

// For strings libxml2 allocates and hands over: the text is copied, then released with libxml2's
// own xmlFree.
std::string takeText(xmlChar* value)
{
    std::string result = text(value);
    xmlFree(value);
    return result;
}

// The pointer borrows from value, so it ends with that string or its next change. One taken from a
// temporary lasts only to the end of the full expression.
const xmlChar* chars(const std::string& value) { return reinterpret_cast<const xmlChar*>(value.c_str()); }

std::string qualifiedName(const xmlNode* node)
{
    std::string name = text(node->name);
    // The type is tested before ns is read: a document type node is an xmlDtd, whose fields after
    // doc differ from those of xmlNode.
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns != nullptr && node->ns->prefix != nullptr) {
        return text(node->ns->prefix) + ":" + name;
    }
    return name;
}

// Decodes each UTF-8 sequence by hand and throws at the first bad one; an empty value passes.
void requireXMLText(std::string_view value, const char* what)
{
    auto refuse = [what](const char* reason) { throw XMLError::invalidOperation(std::string(what) + " " + reason); };
    std::size_t i = 0;
    while (i < value.size()) {
        auto byte = static_cast<unsigned char>(value[i]);
        std::uint32_t code = 0;
        std::size_t length = 0;
        if (byte < 0x80) {
            code = byte;
            length = 1;
        } else if ((byte & 0xE0) == 0xC0) {
            code = byte & 0x1F;
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            code = byte & 0x0F;
            length = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            code = byte & 0x07;
            length = 4;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) or by 0xF8 and above. refuse
            // throws, so length is never 0 further down and the loop always advances.
            refuse("is not UTF-8");
        }
        // Keeps the loop below inside the view: a lone 0xE2 at the end announces 3 bytes where 1
        // is left.
        if (i + length > value.size()) {
            refuse("is not UTF-8");
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(value[i + k]);
            if ((next & 0xC0) != 0x80) {
                refuse("is not UTF-8");
            }
            // Each continuation byte adds six bits: 0xC3 0xA9 starts as 3, then (3 << 6) | 0x29
            // gives 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs each length, indexed by length. 0xC0 0x80 decodes to 0,
        // below the 0x80 required of two bytes, so the overlong form is refused.
        static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length]) {
            refuse("is not UTF-8");
        }
        // The gaps are most control characters, the surrogates, 0xFFFE and 0xFFFF. 0xED 0xA0 0x80
        // decodes to 0xD800 and is refused here, though its bytes are well formed.
        bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                       (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        if (!allowed) {
            refuse("holds a character XML does not allow");
        }
        i += length;
    }
}

namespace {

// Entity references stay references in the tree, so a few short declarations
// can stand for gigabytes of text. Every value read is built here, in one
// pass, and refused past this length (each expanded reference counts as one
// character too, so references to empty entities cannot run on either).
constexpr std::size_t kMaxValueLength = std::size_t{8} << 20; // 8 MiB
// libxml2 itself refuses deeper nesting at parse time; trees built through
// the API are held to the same bound here.
constexpr int kMaxEntityNesting = 40;

// Collects text in document order with a stack of sibling lists instead of recursion, so a deep
// tree cannot exhaust the call stack. The list pushed last is finished before the one below it
// resumes. Made for one value: take() moves the text out but does not reset the count.
class ValueBuilder {
public:
    // node itself; comments and processing instructions count only when read
    // on their own, never as part of an element's text.
    void addNode(const xmlNode* node)
    {
        if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
            append(node->content);
            return;
        }
        visit(node, 0);
        while (!pending_.empty()) {
            // visit may push onto pending_ and reallocate it, which would leave this reference
            // dangling. So the node and nesting are copied out and the range is advanced before
            // visit is called.
            Range& range = pending_.back();
            const xmlNode* current = range.next;
            int nesting = range.nesting;
            if (current == nullptr) {
                pending_.pop_back();
                continue;
            }
            range.next = current->next;
            visit(current, nesting);
        }
    }

    std::string take() { return std::move(value_); }

private:
    struct Range {
        const xmlNode* next;
        // How many entity references were followed to reach this list; elements do not add to it.
        int nesting;
    };

    [[noreturn]] static void refuse()
    {
        throw XMLError::readFailed("a value is longer than " + std::to_string(kMaxValueLength) +
                                   " bytes once its entity references are expanded");
    }

    void charge(std::size_t length)
    {
        // Subtracting avoids overflow: used_ never passes the cap, so the right side cannot wrap.
        // A value of exactly the cap is still accepted.
        if (length > kMaxValueLength - used_) {
            refuse();
        }
        used_ += length;
    }

    void append(const xmlChar* content)
    {
        if (content == nullptr) {
            return;
        }
        std::size_t length = std::strlen(reinterpret_cast<const char*>(content));
        // Charged before appending, so an oversized text is refused without being copied.
        charge(length);
        value_.append(reinterpret_cast<const char*>(content), length);
    }

    void visit(const xmlNode* node, int nesting)
    {
        switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: append(node->content); break;
        case XML_ENTITY_REF_NODE: {
            // A reference in the starting tree is met at nesting 0 and its contents are walked at
            // 1. One met at 40 throws, which also ends a cycle of entities that refer to each
            // other.
            if (nesting >= kMaxEntityNesting) {
                throw XMLError::readFailed("entity references nested too deeply");
            }
            charge(1);
            xmlEntityPtr entity = xmlGetDocEntity(node->doc, node->name);
            // An undeclared entity adds no text, but its reference has been charged.
            if (entity == nullptr) {
                break;
            }
            // Predefined entities such as lt hold their character in content; the others are
            // walked through their child nodes, so references inside them are expanded too.
            if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
                append(entity->content);
            } else {
                pending_.push_back({entity->children, nesting + 1});
            }
            break;
        }
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE: pending_.push_back({node->children, nesting}); break;
        default: break;
        }
    }

    std::string value_;
    // Bytes appended plus one for each entity reference, so it can be larger than value_.size().
    std::size_t used_ = 0;
    // Sibling lists still to walk: element children and entity contents.
    std::vector<Range> pending_;
};

} // namespace

std::string valueOf(const xmlNode* node)
{
    ValueBuilder builder;
    builder.addNode(node);
    return builder.take();
}

namespace {

std::string_view view(const xmlChar* value)
{
    return value == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(value));
}

} // namespace

// element must be an element node, since properties is read without a type check. A prefixed
// attribute matches only with its prefix: "lang" does not find xml:lang.
xmlAttrPtr findAttribute(const xmlNode* element, std::string_view name)
{
    // Compared in place: a lookup runs for every attribute read of every clip.
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        const std::string_view local = view(attribute->name);
        if (attribute->ns == nullptr || attribute->ns->prefix == nullptr) {
            if (local == name) {
                return attribute;
            }
            continue;
        }
        const std::string_view prefix = view(attribute->ns->prefix);
        // For "xml:lang" the sizes are 3 + 1 + 4 = 8 and name[3] is the colon. The size test comes
        // first, so that index is always within name.
        if (name.size() == prefix.size() + 1 + local.size() && name.starts_with(prefix) && name[prefix.size()] == ':' &&
            name.ends_with(local)) {
            return attribute;
        }
    }
    return nullptr;
}

namespace {

struct XPathFailure {
    std::string message;
};

void recordXPathError(void* userData, xmlErrorPtr error)
{
    auto* failure = static_cast<XPathFailure*>(userData);
    // Only the first error with a message is kept. It is copied because libxml2 owns the original,
    // and its trailing line feeds are dropped so it fits into a longer message.
    if (failure->message.empty() && error != nullptr && error->message != nullptr) {
        failure->message = error->message;
        while (!failure->message.empty() && failure->message.back() == '\n') {
            failure->message.pop_back();
        }
    }
}

struct ContextDeleter {
    void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};

} // namespace

namespace {

// Compiled expressions, kept per thread: the same few queries run once per
// clip or asset, and compiling them dominated such loops.
class CompiledExpressions {
public:
    CompiledExpressions() = default;
    // The map holds raw pointers that clear() frees; a copied cache would free them twice.
    CompiledExpressions(const CompiledExpressions&) = delete;
    CompiledExpressions& operator=(const CompiledExpressions&) = delete;
    ~CompiledExpressions() { clear(); }

    // Null when the expression does not compile (the context got the error).
    xmlXPathCompExprPtr get(const std::string& expression, xmlXPathContextPtr context)
    {
        if (auto found = cache_.find(expression); found != cache_.end()) {
            return found->second;
        }
        // The context serves only to compile and to receive the error. Failures are not cached, so
        // a bad expression reports its error on every call.
        xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(context, chars(expression));
        if (compiled == nullptr) {
            return nullptr;
        }
        // A full cache is emptied as a whole, before the new entry goes in, so the pointer
        // returned now survives. Pointers from earlier calls do not, so a caller must finish with
        // one before asking for the next.
        if (cache_.size() >= kCapacity) {
            clear();
        }
        cache_.emplace(expression, compiled);
        return compiled;
    }

private:
    static constexpr std::size_t kCapacity = 64;

    void clear()
    {
        for (auto& [expression, compiled] : cache_) {
            xmlXPathFreeCompExpr(compiled);
        }
        cache_.clear();
    }

    std::unordered_map<std::string, xmlXPathCompExprPtr> cache_;
};

} // namespace

std::vector<xmlNodePtr> evaluateXPath(xmlDocPtr doc, xmlNodePtr context, std::string_view query)
{
    std::string expression(query);
    // libxml2 reads the expression as a C string and would silently stop at an embedded null
    // character.
    if (expression.find('\0') != std::string::npos) {
        throw XMLError::xpathFailed(expression, "Invalid expression");
    }
    std::unique_ptr<xmlXPathContext, ContextDeleter> xpath(xmlXPathNewContext(doc));
    if (!xpath) {
        throw XMLError::xpathFailed(expression, "cannot create an XPath context");
    }
    // Errors go to this context's handler, not to libxml2's global channel.
    XPathFailure failure;
    GenericErrorsMuted muted;
    xpath->error = recordXPathError;
    xpath->userData = &failure;
    // Relative paths in the query start from this node.
    xpath->node = context;

    // With one cache per thread, lookups need no lock.
    thread_local CompiledExpressions compiledExpressions;
    xmlXPathCompExprPtr compiled = compiledExpressions.get(expression, xpath.get());
    // A failed compilation gives a null result as well, so one test below covers both failures.
    std::unique_ptr<xmlXPathObject, ObjectDeleter> result(compiled != nullptr ? xmlXPathCompiledEval(compiled, xpath.get()) : nullptr);
    if (!result) {
        throw XMLError::xpathFailed(expression, failure.message.empty() ? "Invalid expression" : failure.message);
    }
    if (result->type != XPATH_NODESET) {
        throw XMLError::xpathFailed(expression, "the result is not a node set");
    }
    std::vector<xmlNodePtr> nodes;
    xmlNodeSetPtr set = result->nodesetval;
    if (set == nullptr) {
        return nodes;
    }
    xmlXPathNodeSetSort(set);
    nodes.reserve(static_cast<std::size_t>(set->nodeNr));
    for (int i = 0; i < set->nodeNr; ++i) {
        xmlNodePtr node = set->nodeTab[i];
        // Namespace nodes are copies owned by the result, not tree nodes.
        if (node != nullptr && node->type != XML_NAMESPACE_DECL) {
            nodes.push_back(node);
        }
    }
    // These pointers outlive result: freeing it releases the set, not the tree nodes in it.
    return nodes;
}

namespace {

struct BufferDeleter {
    void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};

// Runs write on a serialiser that fills a memory buffer and returns the buffer's bytes. write must
// return a negative number on failure, as libxml2's save functions do.
template <typename Write>
std::string saveWith(int options, Write write)
{
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    if (!buffer) {
        throw XMLError::invalidOperation("cannot allocate an output buffer");
    }
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", options);
    if (save == nullptr) {
        throw XMLError::invalidOperation("cannot create a serialiser");
    }
    long written = write(save);
    // Closing flushes pending output into the buffer, so it has to come before the buffer is read.
    // It also frees the serialiser, so it runs before the result of write is tested.
    int closed = xmlSaveClose(save);
    if (written < 0 || closed < 0) {
        throw XMLError::invalidOperation("serialisation failed");
    }
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

} // namespace

std::string serialise(xmlDocPtr doc, bool prettyPrint)
{
    return saveWith(prettyPrint ? XML_SAVE_FORMAT : 0, [doc](xmlSaveCtxtPtr save) { return xmlSaveDoc(save, doc); });
}

std::string serialise(xmlNodePtr node)
{
    // Option 0 leaves formatting off, so no indentation is added to the node's content.
    return saveWith(0, [node](xmlSaveCtxtPtr save) { return xmlSaveTree(save, node); });
}

// Tells which nodes may stand in an element's child list. insertChild relies on it to keep out
// attributes, documents and document types, which libxml2 links in other ways.
bool isContentNode(const xmlNode* node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE: return true;
    default: return false;
    }
}

} // namespace platform::detail
