/*
 * Composes the XML layer's exceptions: each factory builds the full what() text with a prefix for
 * its kind and keeps the bare message beside it.
 */
#include "Platform/XML/XMLError.hpp"

#include <utility>

namespace platform {

XMLError::XMLError(Case kind, const std::string& text, std::string message, std::string query, int line)
    : std::runtime_error(text), kind_(kind), message_(std::move(message)), query_(std::move(query)), line_(line)
{
}

XMLError XMLError::parseFailed(std::string message, int line)
{
    std::string text = "XML parse error";
    if (line > 0) {
        text += " at line " + std::to_string(line);
    }
    text += ": " + message;
    // The text is complete before message is moved from, since it is built out of it.
    return {Case::parseFailed, text, std::move(message), {}, line};
}

XMLError XMLError::xpathFailed(std::string query, std::string message)
{
    std::string text = "XPath error in \"" + query + "\": " + message;
    return {Case::xpathFailed, text, std::move(message), std::move(query), 0};
}

XMLError XMLError::readFailed(std::string message)
{
    std::string text = "XML read error: " + message;
    return {Case::readFailed, text, std::move(message), {}, 0};
}

XMLError XMLError::invalidOperation(std::string message)
{
    std::string text = "Invalid XML operation: " + message;
    return {Case::invalidOperation, text, std::move(message), {}, 0};
}

} // namespace platform
