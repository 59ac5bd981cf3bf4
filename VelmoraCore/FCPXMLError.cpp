/*
 * Each factory finishes its Russian message first, hands it to the private constructor, and then
 * fills in the fields that belong to its kind. Fields of other kinds stay empty.
 */
#include "VelmoraCore/FCPXMLError.hpp"

#include <utility>

namespace velmora {

FCPXMLError::FCPXMLError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

FCPXMLError FCPXMLError::inputNotFound(const std::filesystem::path& url)
{
    FCPXMLError error(Case::inputNotFound, "Файл не найден: " + url.string());
    error.url_ = url;
    return error;
}

FCPXMLError FCPXMLError::xmlInsideBundleNotFound(const std::filesystem::path& bundleURL)
{
    FCPXMLError error(Case::xmlInsideBundleNotFound, "В пакете нет FCPXML: " + bundleURL.string());
    error.url_ = bundleURL;
    return error;
}

FCPXMLError FCPXMLError::missingElement(std::string name)
{
    FCPXMLError error(Case::missingElement, "В FCPXML отсутствует обязательный элемент <" + name + ">");
    // Moved only now because the message above still had to read name.
    error.element_ = std::move(name);
    return error;
}

FCPXMLError FCPXMLError::invalidAttribute(std::string element, std::string attribute)
{
    FCPXMLError error(Case::invalidAttribute, "Некорректный атрибут " + attribute + " в <" + element + ">");
    // Both strings were copied into the message, so they can give up their contents here.
    error.element_ = std::move(element);
    error.attribute_ = std::move(attribute);
    return error;
}

} // namespace velmora
