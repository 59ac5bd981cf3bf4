/*
 * Reads and edits the attributes and children of one element directly in the libxml2 tree. Methods
 * fetch the node through checked(), so a null handle throws before anything is touched, and texts
 * and new names are validated before the tree changes. Children and attributes taken out are
 * detached, not freed: they move to the document's detached set, and insertChild takes a node out
 * of that set again once the tree holds it.
 */
#include "Platform/XML/XMLElement.hpp"

#include <libxml/tree.h>

#include "Platform/XML/XMLError.hpp"
#include "Platform/XML/XMLSupport.hpp"

namespace platform {

using namespace detail;

namespace {

// The cast works because xmlAttr starts with the same fields as xmlNode, up to doc. The value is
// then built from the attribute's child texts and entity references.
std::string attributeValue(xmlAttrPtr attribute) { return valueOf(reinterpret_cast<const xmlNode*>(attribute)); }

void requireValidName(const std::string& name)
{
    // xmlValidateQName returns 0 for a valid name, and its 0 argument forbids surrounding blanks:
    // "a:b" passes, "a:b:c" and "1a" throw.
    if (name.empty() || xmlValidateQName(chars(name), 0) != 0) {
        throw XMLError::invalidOperation("invalid name \"" + name + "\"");
    }
}

// Links child into parent's child list before `before` (at the end when null),
// without libxml2's merging of adjacent text nodes, so handles stay valid.
void link(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before)
{
    child->parent = parent;
    child->next = before;
    if (before == nullptr) {
        // The old tail is read before parent->last is overwritten. In an empty list both children
        // and last end up at child.
        child->prev = parent->last;
        if (parent->last != nullptr) {
            parent->last->next = child;
        } else {
            parent->children = child;
        }
        parent->last = child;
    } else {
        // With children A and B and before = B, a new X gets prev A, A's next becomes X and B's
        // prev becomes X. With before = A there is no previous sibling, so the parent's children
        // pointer moves to X. before->prev is overwritten last because the steps above still read
        // it.
        child->prev = before->prev;
        if (before->prev != nullptr) {
            before->prev->next = child;
        } else {
            parent->children = child;
        }
        before->prev = child;
    }
}

} // namespace

std::optional<std::string> XMLElement::attribute(std::string_view name) const
{
    xmlAttrPtr attribute = findAttribute(checked(), name);
    // Null means absent. An attribute present with no text gives an empty string instead.
    if (attribute == nullptr) {
        return std::nullopt;
    }
    return attributeValue(attribute);
}

bool XMLElement::hasAttribute(std::string_view name) const { return findAttribute(checked(), name) != nullptr; }

std::vector<std::pair<std::string, std::string>> XMLElement::attributes() const
{
    std::vector<std::pair<std::string, std::string>> result;
    // libxml2 keeps namespace declarations in a separate list, so xmlns attributes do not appear
    // here.
    for (xmlAttrPtr attribute = checked()->properties; attribute != nullptr; attribute = attribute->next) {
        result.emplace_back(qualifiedName(reinterpret_cast<xmlNodePtr>(attribute)), attributeValue(attribute));
    }
    return result;
}

void XMLElement::setAttribute(std::string_view name, std::string_view value)
{
    xmlNodePtr element = checked();
    std::string valueText(value);
    requireXMLText(valueText, "attribute value");
    if (xmlAttrPtr existing = findAttribute(element, name)) {
        // Same namespace and local name: libxml2 replaces the value in place.
        if (xmlSetNsProp(element, existing->ns, existing->name, chars(valueText)) == nullptr) {
            throw XMLError::invalidOperation("cannot set attribute");
        }
        return;
    }
    std::string qualified(name);
    // Checked only when creating: a name that was found is already in the tree.
    requireValidName(qualified);
    xmlAttrPtr created = nullptr;
    if (auto colon = qualified.find(':'); colon != std::string::npos) {
        std::string prefix = qualified.substr(0, colon);
        std::string local = qualified.substr(colon + 1);
        // "xml:lang" splits into prefix "xml" and local name "lang". The search climbs from this
        // element through its ancestors, so a detached element sees only declarations within its
        // own detached tree.
        xmlNsPtr ns = xmlSearchNs(element->doc, element, chars(prefix));
        if (ns == nullptr) {
            throw XMLError::invalidOperation("undeclared namespace prefix \"" + prefix + "\"");
        }
        created = xmlNewNsProp(element, ns, chars(local), chars(valueText));
    } else {
        created = xmlNewProp(element, chars(qualified), chars(valueText));
    }
    if (created == nullptr) {
        throw XMLError::invalidOperation("cannot set attribute");
    }
}

bool XMLElement::removeAttribute(std::string_view name)
{
    xmlAttrPtr attribute = findAttribute(checked(), name);
    if (attribute == nullptr) {
        return false;
    }
    // Kept detached rather than freed: an attribute handle may still point at it.
    XMLNode(reinterpret_cast<xmlNodePtr>(attribute)).detach();
    return true;
}

std::vector<XMLElement> XMLElement::childElements() const
{
    std::vector<XMLElement> result;
    for (xmlNodePtr child = checked()->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            result.push_back(XMLElement(child));
        }
    }
    return result;
}

void XMLElement::appendChild(const XMLNode& child)
{
    // With 3 children the index passed is 3, which insertChild resolves to a null `before`, its
    // append case. All checks are left to insertChild.
    std::size_t count = 0;
    for (xmlNodePtr node = checked()->children; node != nullptr; node = node->next) {
        ++count;
    }
    insertChild(child, count);
}

void XMLElement::insertChild(const XMLNode& child, std::size_t index)
{
    xmlNodePtr parent = checked();
    xmlNodePtr node = child.checked();
    // Every check runs before link, so a throw leaves both the child and the parent as they were.
    if (!detail::isContentNode(node)) {
        throw XMLError::invalidOperation("this kind of node cannot be a child");
    }
    if (node->doc != parent->doc) {
        throw XMLError::invalidOperation("the node belongs to another document; import it first");
    }
    if (node->parent != nullptr) {
        throw XMLError::invalidOperation("the node already has a parent; detach it first");
    }
    // Linking a node below itself would close a cycle that walks up or down the tree would never
    // leave.
    for (xmlNodePtr ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent) {
        if (ancestor == node) {
            throw XMLError::invalidOperation("a node cannot be inserted into itself");
        }
    }
    xmlNodePtr before = parent->children;
    // With children A and B, index 0 stops at A, 1 at B, and 2 at null, which appends. Index 3
    // finds null with a step still to go and throws.
    for (std::size_t i = 0; i < index; ++i) {
        if (before == nullptr) {
            throw XMLError::invalidOperation("child index out of range");
        }
        before = before->next;
    }
    link(parent, node, before);
    forgetDetached(node);
}

void XMLElement::setStringValue(std::string_view text)
{
    xmlNodePtr element = checked();
    std::string value(text);
    requireXMLText(value, "text");
    // Each detach moves element->children on to the next sibling, which ends the loop. The text
    // was validated above, so a refused one leaves the old children in place.
    while (element->children != nullptr) {
        XMLNode(element->children).detach();
    }
    if (!value.empty()) {
        xmlNodePtr node = xmlNewDocText(element->doc, chars(value));
        if (node == nullptr) {
            throw XMLError::invalidOperation("cannot create text");
        }
        link(element, node, nullptr);
    }
}

} // namespace platform
