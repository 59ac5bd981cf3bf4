#pragma once

#include <exception>
#include <utility>
#include <variant>

namespace velmora::app {

// What a worker task ended with: its result or the exception it threw, so
// that no exception leaves the worker's thread.
template <class T>
class TaskOutcome {
public:
    explicit TaskOutcome(T value) : content_(std::move(value)) {}
    explicit TaskOutcome(std::exception_ptr error) : content_(std::move(error)) {}

    [[nodiscard]] bool succeeded() const noexcept { return content_.index() == 0; }
    // The result; rethrows the task's exception.
    [[nodiscard]] T& value()
    {
        if (auto* error = std::get_if<std::exception_ptr>(&content_)) {
            std::rethrow_exception(*error);
        }
        return std::get<T>(content_);
    }
    [[nodiscard]] std::exception_ptr error() const noexcept
    {
        const auto* error = std::get_if<std::exception_ptr>(&content_);
        return error ? *error : nullptr;
    }

private:
    std::variant<T, std::exception_ptr> content_;
};

} // namespace velmora::app
