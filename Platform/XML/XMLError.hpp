#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Failure of the XML layer: a document that does not parse, a query that
// cannot run, a file that cannot be read, or a tree operation that makes no
// sense (inserting a node of another document, a node into itself...).
// The message is libxml2's own text where libxml2 reported the failure.
class XMLError : public std::runtime_error {
public:
    enum class Case { parseFailed, xpathFailed, readFailed, invalidOperation };

    // line is libxml2's line number of the offending input (0 when unknown).
    static XMLError parseFailed(std::string message, int line);
    static XMLError xpathFailed(std::string query, std::string message);
    static XMLError readFailed(std::string message);
    static XMLError invalidOperation(std::string message);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // libxml2's message (or ours), without location or query.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    // The query of xpathFailed; empty otherwise.
    [[nodiscard]] const std::string& query() const noexcept { return query_; }
    [[nodiscard]] int line() const noexcept { return line_; }
    [[nodiscard]] std::string description() const { return what(); }

private:
    XMLError(Case kind, const std::string& text, std::string message, std::string query, int line);

    Case kind_;
    std::string message_;
    std::string query_;
    int line_ = 0;
};

} // namespace platform
