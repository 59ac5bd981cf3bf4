/*
 * Creates a param through the document and sets its attributes; the caller still has to insert the
 * returned element into the tree.
 */
#include "VelmoraCore/FCPXMLParam.hpp"

namespace velmora::FCPXMLParam {

platform::XMLElement make(platform::XMLDocument& document, std::string_view name, std::string_view key, std::string_view value)
{
    platform::XMLElement param = document.createElement("param");
    param.setAttribute("name", name);
    param.setAttribute("key", key);
    param.setAttribute("value", value);
    return param;
}

} // namespace velmora::FCPXMLParam
