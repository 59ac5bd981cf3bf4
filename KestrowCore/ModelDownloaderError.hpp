/*
 * Pairs a failure kind with its text, which is held in the base for what() and in a member that
 * message() can return by reference.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace kestrow {

// Failure of the model downloader; the text is the whole description.
class ModelDownloaderError : public std::runtime_error {
public:
    enum class Case { modelUnavailable };

    static ModelDownloaderError modelUnavailable(std::string message);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] std::string description() const { return what(); }

    // Kind and text decide equality, so two errors built separately from the same text are equal.
    friend bool operator==(const ModelDownloaderError& a, const ModelDownloaderError& b)
    {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    ModelDownloaderError(Case kind, std::string message);

    Case kind_;
    std::string message_;
};

} // namespace kestrow
