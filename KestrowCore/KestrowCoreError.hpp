/*
 * Defines an exception that carries a kind beside its text, so callers can branch on the kind
 * without parsing the message. Objects are made through the named factory, as the constructor is
 * private.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace kestrow {

// Failure of the engine support layer.
class KestrowCoreError : public std::runtime_error {
public:
    enum class Case { invalidConfiguration };

    // The message is the whole description.
    static KestrowCoreError invalidConfiguration(std::string message);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] std::string description() const { return what(); }

    // Two errors are equal when both kind and message match.
    friend bool operator==(const KestrowCoreError& a, const KestrowCoreError& b)
    {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    KestrowCoreError(Case kind, std::string message);

    Case kind_;
    std::string message_;
};

} // namespace kestrow
