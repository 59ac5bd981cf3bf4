/*
 * Defines an exception that carries a kind next to its message, with equality and hashing based on
 * that kind. The constructor is private, so code elsewhere obtains a new error through the static
 * factory.
 */
#pragma once

#include <stdexcept>

namespace kestrow {

// Failure of creating a half-precision multi-array.
class MLMultiArrayCreationError : public std::runtime_error {
public:
    enum class Case { pixelBufferFailed };

    static MLMultiArrayCreationError pixelBufferFailed();

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] std::string description() const { return what(); }

    friend bool operator==(const MLMultiArrayCreationError& a, const MLMultiArrayCreationError& b) { return a.kind_ == b.kind_; }

private:
    explicit MLMultiArrayCreationError(Case kind);

    Case kind_;
};

} // namespace kestrow

// Hashes the same field that operator== compares, so equal errors hash alike, as unordered
// containers require.
template <>
struct std::hash<kestrow::MLMultiArrayCreationError> {
    std::size_t operator()(const kestrow::MLMultiArrayCreationError& e) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(e.kind()));
    }
};
