/*
 * Reads elements and times out of an XML tree. Absence is answered in three ways: nodes that are
 * not elements are skipped, a required element that is missing throws, and a missing attribute
 * gives an empty optional.
 */
#include "VelmoraCore/FCPXMLQueries.hpp"

#include <string>

#include "VelmoraCore/FCPXMLError.hpp"

namespace velmora::FCPXMLQueries {

using platform::XMLElement;
using platform::XMLNode;

std::vector<XMLElement> elementsOf(const std::vector<XMLNode>& nodes)
{
    std::vector<XMLElement> elements;
    elements.reserve(nodes.size());
    for (const XMLNode& node : nodes) {
        if (auto element = node.asElement()) {
            elements.push_back(*element);
        }
    }
    return elements;
}

XMLElement firstElement(const platform::XMLDocument& document, std::string_view xpath)
{
    std::vector<XMLNode> nodes = document.nodes(xpath);
    // Only the first node counts: if it is not an element, the call throws even when an element
    // follows.
    if (!nodes.empty()) {
        if (auto element = nodes.front().asElement()) {
            return *element;
        }
    }
    throw FCPXMLError::missingElement(std::string(xpath));
}

std::optional<RationalTime> timeAttribute(const XMLElement& element, std::string_view name)
{
    if (auto text = element.attribute(name)) {
        return RationalTime::fromFCPXML(*text);
    }
    return std::nullopt;
}

} // namespace velmora::FCPXMLQueries
