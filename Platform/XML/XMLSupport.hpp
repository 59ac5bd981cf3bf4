#pragma once

// Internals shared by the XML layer's classes; not part of its interface.

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform::detail {

// What an XMLDocument keeps besides the libxml2 tree; reachable from any
// node through node->doc->_private.
struct DocumentState {
    xmlDocPtr doc = nullptr;
    // Nodes of this document that are (or once were) outside the tree. Those
    // without a parent are freed with the document; the others are freed by
    // whatever holds them.
    std::unordered_set<xmlNodePtr> detached;
};

void initialiseLibrary();

// Some libxml2 code paths still print through the generic error channel
// besides reporting to the context. This mutes that channel for the current
// thread (libxml2 keeps it per thread) while one operation runs.
class GenericErrorsMuted {
public:
    GenericErrorsMuted();
    GenericErrorsMuted(const GenericErrorsMuted&) = delete;
    GenericErrorsMuted& operator=(const GenericErrorsMuted&) = delete;
    ~GenericErrorsMuted();

private:
    xmlGenericErrorFunc handler_;
    void* context_;
};

DocumentState& stateOf(xmlDocPtr doc);
void keepDetached(xmlNodePtr node);
void forgetDetached(xmlNodePtr node);
// Frees the detached top-level nodes, then the tree.
void freeDocument(DocumentState& state);

std::string text(const xmlChar* value);
// Takes ownership of a libxml2-allocated string.
std::string takeText(xmlChar* value);
const xmlChar* chars(const std::string& value);
std::string qualifiedName(const xmlNode* node);
// Throws XMLError::invalidOperation unless value is UTF-8 made only of
// characters XML 1.0 allows; anything else would serialise into a document
// that no parser reads back.
void requireXMLText(std::string_view value, const char* what);
// Element, text, CDATA, comment, processing instruction or entity reference:
// the kinds of node that can stand in an element's content.
bool isContentNode(const xmlNode* node);
// Text content of a node (an attribute's value, an element's descendant text,
// a text node's or comment's text) with entity references expanded from their
// declarations, never loaded. Throws XMLError::readFailed past a cap on its
// length (see XMLSupport.cpp).
std::string valueOf(const xmlNode* node);
// The attribute of element with that qualified name, or null.
xmlAttrPtr findAttribute(const xmlNode* element, std::string_view name);

// Node set of an XPath query in document order, namespace nodes left out.
std::vector<xmlNodePtr> evaluateXPath(xmlDocPtr doc, xmlNodePtr context, std::string_view query);

std::string serialise(xmlDocPtr doc, bool prettyPrint);
std::string serialise(xmlNodePtr node);

} // namespace platform::detail
