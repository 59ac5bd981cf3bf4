#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;

namespace platform {

class XMLElement;

// A handle on one node of an XMLDocument's tree: cheap to copy, compared and
// hashed by node identity. It does not own the node; every node, attached or
// not, belongs to its document and stays valid until the document is
// destroyed (nodes that are detached, replaced or merged away are kept by the
// document, never freed early). A default-constructed handle is null and
// every operation on it throws XMLError::invalidOperation.
class XMLNode {
public:
    enum class Kind {
        element,
        attribute,
        text,
        cdata,
        comment,
        processingInstruction,
        entityReference,
        document,
        documentType,
        other,
    };

    XMLNode() noexcept = default;

    [[nodiscard]] explicit operator bool() const noexcept { return node_ != nullptr; }
    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool isElement() const { return kind() == Kind::element; }
    [[nodiscard]] std::optional<XMLElement> asElement() const;

    // Qualified name ("prefix:local") of an element, attribute, processing
    // instruction or entity reference; empty for text, CDATA, comments and
    // the document.
    [[nodiscard]] std::string name() const;
    // Text content: an attribute's value, a text node's text, an element's
    // concatenated descendant text. Entity references are expanded from their
    // declarations; XMLError::readFailed when the result would pass 8 MiB.
    [[nodiscard]] std::string stringValue() const;

    // The owning element of an attribute, the parent of any other node (the
    // document node for the root element); empty for a detached node.
    [[nodiscard]] std::optional<XMLNode> parent() const;
    // Every child node in order (elements, text, CDATA, comments...); empty for
    // attributes and leaf nodes.
    [[nodiscard]] std::vector<XMLNode> children() const;

    // Evaluates an XPath 1.0 expression with this node as context. The result
    // must be a node set; its nodes come back in document order (namespace
    // nodes are left out). Throws XMLError::xpathFailed with libxml2's message
    // when the expression cannot be compiled or evaluated.
    [[nodiscard]] std::vector<XMLNode> nodes(std::string_view xpath) const;

    // A deep copy that belongs to the same document and is not attached anywhere.
    [[nodiscard]] XMLNode copy() const;
    // Unlinks the node from its parent (or owning element); it stays usable
    // and can be inserted again. Detaching the root element leaves the
    // document without a root.
    void detach();

    // Serialised form of this node alone, without formatting.
    [[nodiscard]] std::string xmlString() const;

    // Merges adjacent text nodes in this subtree (CDATA sections are left as
    // they are). Merged-away nodes become detached.
    void normalizeAdjacentTextNodes();

    [[nodiscard]] _xmlNode* native() const noexcept { return node_; }

    friend bool operator==(const XMLNode&, const XMLNode&) noexcept = default;

protected:
    explicit XMLNode(_xmlNode* node) noexcept : node_(node) {}
    _xmlNode* checked() const;

    _xmlNode* node_ = nullptr;

    friend class XMLDocument;
    friend class XMLElement;
};

} // namespace platform

template <>
struct std::hash<platform::XMLNode> {
    std::size_t operator()(const platform::XMLNode& node) const noexcept { return std::hash<const void*>{}(node.native()); }
};
