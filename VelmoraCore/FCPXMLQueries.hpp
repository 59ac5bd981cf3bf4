#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Platform/XML/XMLDocument.hpp"
#include "Platform/XML/XMLElement.hpp"
#include "Platform/XML/XMLNode.hpp"
#include "VelmoraCore/RationalTime.hpp"

// Reading elements and times out of a project's XML tree.
namespace velmora::FCPXMLQueries {

// The elements among the nodes, in their order.
std::vector<platform::XMLElement> elementsOf(const std::vector<platform::XMLNode>& nodes);

// The first node the query finds, which must be an element. Throws
// FCPXMLError::missingElement carrying the query when there is none or it is
// not an element, platform::XMLError when the query cannot run.
platform::XMLElement firstElement(const platform::XMLDocument& document, std::string_view xpath);

// The attribute read as an FCPXML time; empty without the attribute. Throws
// RationalTimeError for a malformed time.
std::optional<RationalTime> timeAttribute(const platform::XMLElement& element, std::string_view name);

} // namespace velmora::FCPXMLQueries
