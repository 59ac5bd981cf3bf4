/*
 * Defines an exception that keeps, next to the what() text, its kind and the path, element or
 * attribute concerned, so that a handler can branch without parsing the message. Objects are made
 * by the static factories and read through const accessors. Accessors that do not apply to a kind
 * return empty values.
 */
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmora {

// Failure of reading or changing a project document.
class FCPXMLError : public std::runtime_error {
public:
    enum class Case { inputNotFound, xmlInsideBundleNotFound, missingElement, invalidAttribute };

    static FCPXMLError inputNotFound(const std::filesystem::path& url);
    static FCPXMLError xmlInsideBundleNotFound(const std::filesystem::path& bundleURL);
    // The element name or query that found nothing.
    static FCPXMLError missingElement(std::string name);
    static FCPXMLError invalidAttribute(std::string element, std::string attribute);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // inputNotFound, xmlInsideBundleNotFound.
    [[nodiscard]] const std::filesystem::path& url() const noexcept { return url_; }
    // missingElement's name; invalidAttribute's element.
    [[nodiscard]] const std::string& element() const noexcept { return element_; }
    // invalidAttribute.
    [[nodiscard]] const std::string& attribute() const noexcept { return attribute_; }
    [[nodiscard]] std::string description() const { return what(); }

    // The message is not compared; the factories derive it from the kind and these fields.
    friend bool operator==(const FCPXMLError& a, const FCPXMLError& b)
    {
        return a.kind_ == b.kind_ && a.url_ == b.url_ && a.element_ == b.element_ && a.attribute_ == b.attribute_;
    }

private:
    // Sets only the kind and the message, and is private so that callers go through the factories,
    // which add the fields.
    FCPXMLError(Case kind, const std::string& message);

    Case kind_;
    std::filesystem::path url_;
    std::string element_;
    std::string attribute_;
};

} // namespace velmora
