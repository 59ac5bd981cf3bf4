#pragma once

#include <string_view>

#include "Platform/XML/XMLDocument.hpp"
#include "Platform/XML/XMLElement.hpp"

// The "param" elements that set a title's, an effect's or a clip's
// parameters.
namespace velmora::FCPXMLParam {

// A new detached param with name, key and value, in this order.
platform::XMLElement make(platform::XMLDocument& document, std::string_view name, std::string_view key, std::string_view value);

} // namespace velmora::FCPXMLParam
