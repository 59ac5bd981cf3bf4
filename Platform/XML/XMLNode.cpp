/*
 * Implements the node handle: it reads, queries, copies and detaches nodes of a libxml2 tree
 * through a raw pointer. Methods reach that pointer through checked(), directly or by way of
 * kind(), so later uses of node_ in the same method need no null test. Whatever ends up outside
 * the tree, by copying, detaching or merging, is registered with keepDetached so that the document
 * frees it.
 */
#include "Platform/XML/XMLNode.hpp"

#include <libxml/tree.h>

#include "Platform/XML/XMLElement.hpp"
#include "Platform/XML/XMLError.hpp"
#include "Platform/XML/XMLSupport.hpp"

namespace platform {

using namespace detail;

xmlNodePtr XMLNode::checked() const
{
    if (node_ == nullptr) {
        throw XMLError::invalidOperation("null node");
    }
    return node_;
}

XMLNode::Kind XMLNode::kind() const
{
    switch (checked()->type) {
    case XML_ELEMENT_NODE: return Kind::element;
    case XML_ATTRIBUTE_NODE: return Kind::attribute;
    case XML_TEXT_NODE: return Kind::text;
    case XML_CDATA_SECTION_NODE: return Kind::cdata;
    case XML_COMMENT_NODE: return Kind::comment;
    case XML_PI_NODE: return Kind::processingInstruction;
    case XML_ENTITY_REF_NODE: return Kind::entityReference;
    case XML_DOCUMENT_NODE: return Kind::document;
    case XML_DTD_NODE: return Kind::documentType;
    // Types not listed, such as declarations inside a document type, become other, which copy and
    // detach refuse.
    default: return Kind::other;
    }
}

std::optional<XMLElement> XMLNode::asElement() const
{
    if (!isElement()) {
        return std::nullopt;
    }
    return XMLElement(node_);
}

std::string XMLNode::name() const
{
    // libxml2 gives text and comment nodes internal names such as "text", so only the kinds with a
    // real name reach qualifiedName.
    switch (kind()) {
    case Kind::element:
    case Kind::attribute:
    case Kind::processingInstruction:
    case Kind::entityReference:
    case Kind::documentType: return qualifiedName(node_);
    default: return {};
    }
}

std::string XMLNode::stringValue() const { return valueOf(checked()); }

std::optional<XMLNode> XMLNode::parent() const
{
    xmlNodePtr parent = checked()->parent;
    if (parent == nullptr) {
        return std::nullopt;
    }
    return XMLNode(parent);
}

std::vector<XMLNode> XMLNode::children() const
{
    std::vector<XMLNode> result;
    Kind k = kind();
    // An entity reference's children pointer leads to the entity's declaration and an attribute's
    // to the texts of its value, so neither is listed as having children.
    if (k != Kind::element && k != Kind::document) {
        return result;
    }
    for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
        result.push_back(XMLNode(child));
    }
    return result;
}

std::vector<XMLNode> XMLNode::nodes(std::string_view xpath) const
{
    xmlNodePtr context = checked();
    std::vector<XMLNode> result;
    // A document node's doc field points to itself, so the same call serves it and ordinary nodes.
    for (xmlNodePtr node : evaluateXPath(context->doc, context, xpath)) {
        result.push_back(XMLNode(node));
    }
    return result;
}

XMLNode XMLNode::copy() const
{
    Kind k = kind();
    if (k == Kind::attribute || k == Kind::document || k == Kind::documentType || k == Kind::other) {
        throw XMLError::invalidOperation("only element, text, CDATA, comment, processing-instruction and entity "
                                         "reference nodes can be copied");
    }
    // The 1 asks for a recursive copy: attributes, namespaces and children come along.
    xmlNodePtr copy = xmlDocCopyNode(node_, node_->doc, 1);
    if (copy == nullptr) {
        throw XMLError::invalidOperation("copy failed");
    }
    // The copy has no parent, so freeing the tree would not reach it; the detached set does.
    keepDetached(copy);
    return XMLNode(copy);
}

void XMLNode::detach()
{
    Kind k = kind();
    if (k == Kind::document || k == Kind::documentType || k == Kind::other) {
        throw XMLError::invalidOperation("this kind of node cannot be detached");
    }
    // Without a parent there is nothing to unlink, so a second detach does nothing.
    if (node_->parent == nullptr) {
        return;
    }
    xmlUnlinkNode(node_);
    // Unlinking leaves node_->doc set, and keepDetached needs it to find the document's state.
    keepDetached(node_);
}

std::string XMLNode::xmlString() const { return serialise(checked()); }

void XMLNode::normalizeAdjacentTextNodes()
{
    // Iterative walk: a created tree may be deeper than the stack would like.
    std::vector<xmlNodePtr> pending{checked()};
    while (!pending.empty()) {
        xmlNodePtr parent = pending.back();
        pending.pop_back();
        // Only elements are pushed below, so this test matters for the starting node: on a text or
        // attribute handle the call does nothing.
        if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE) {
            continue;
        }
        xmlNodePtr child = parent->children;
        while (child != nullptr) {
            xmlNodePtr next = child->next;
            if (child->type == XML_TEXT_NODE && next != nullptr && next->type == XML_TEXT_NODE) {
                // For adjacent texts "a", "b" and "c", "b" is joined to the first and detached,
                // then child->next is read again and is now "c", giving "abc". The detached nodes
                // keep their own content.
                xmlTextConcat(child, next->content, xmlStrlen(next->content));
                xmlUnlinkNode(next);
                keepDetached(next);
                continue; // child may absorb the following one too
            }
            if (child->type == XML_ELEMENT_NODE) {
                pending.push_back(child);
            }
            child = next;
        }
    }
}

} // namespace platform
