#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/XML/XMLNode.hpp"

namespace platform {

// A handle on an element node. Attribute names are qualified names matched
// exactly ("lane", "xml:lang"); values are plain text (escaping is the
// serialiser's business). Values and texts given to it must be UTF-8 made of
// characters XML 1.0 allows (no control characters but tab, line feed and
// carriage return), else XMLError::invalidOperation: the output must parse.
class XMLElement : public XMLNode {
public:
    XMLElement() noexcept = default;

    // The attribute's value; empty when the element has no such attribute.
    // Defaults declared in a DTD are not consulted. Expanded as stringValue
    // is, with its cap.
    [[nodiscard]] std::optional<std::string> attribute(std::string_view name) const;
    [[nodiscard]] bool hasAttribute(std::string_view name) const;
    // Every attribute as (name, value), in document order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> attributes() const;
    // Replaces the value in place when the attribute exists (its position is
    // kept), else appends the attribute after the existing ones.
    void setAttribute(std::string_view name, std::string_view value);
    // True when there was such an attribute.
    bool removeAttribute(std::string_view name);

    [[nodiscard]] std::vector<XMLElement> childElements() const;

    // The child must belong to the same document and be detached (a fresh
    // node, a copy or a detached node); text nodes are not merged with their
    // neighbours. index counts every child node and may equal the child count.
    void appendChild(const XMLNode& child);
    void insertChild(const XMLNode& child, std::size_t index);

    // Replaces every child with one text node holding text (none when empty).
    void setStringValue(std::string_view text);

private:
    explicit XMLElement(_xmlNode* node) noexcept : XMLNode(node) {}

    friend class XMLNode;
    friend class XMLDocument;
};

} // namespace platform

template <>
struct std::hash<platform::XMLElement> {
    std::size_t operator()(const platform::XMLElement& element) const noexcept { return std::hash<platform::XMLNode>{}(element); }
};
