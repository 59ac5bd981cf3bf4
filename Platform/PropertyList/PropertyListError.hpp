#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Failure of reading or writing a property list.
class PropertyListError : public std::runtime_error {
public:
    enum class Case {
        // More bytes than PropertyListLimits allow.
        tooLarge,
        // Containers nested deeper, or more values in all, than the limits allow.
        tooComplex,
        // A binary list whose containers refer back to themselves.
        cyclic,
        // Neither a well-formed binary nor XML property list.
        malformed,
        // The writer refused the value.
        writeFailed,
    };

    PropertyListError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    [[nodiscard]] Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

} // namespace platform
