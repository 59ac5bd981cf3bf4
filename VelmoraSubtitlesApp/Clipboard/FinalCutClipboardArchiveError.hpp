/*
 * Defines the exception thrown by the archive code: callers branch on its kind, while the message
 * is derived from that kind at construction. Equality and hashing rest on the kind alone, so
 * errors can be compared or kept in hashed containers.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace velmora::app {

// Failure of the pasteboard archive codec.
class FinalCutClipboardArchiveError : public std::runtime_error {
public:
    enum class Case { invalidOuterArchive, invalidInnerArchive, noBasicTitles, noCustomTitle, noKaraokeGradient };

    explicit FinalCutClipboardArchiveError(Case kind);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] std::string description() const { return what(); }

    friend bool operator==(const FinalCutClipboardArchiveError& a, const FinalCutClipboardArchiveError& b) noexcept
    {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

} // namespace velmora::app

template <>
struct std::hash<velmora::app::FinalCutClipboardArchiveError> {
    std::size_t operator()(const velmora::app::FinalCutClipboardArchiveError& error) const noexcept
    {
        // Must use the same field as operator==, since equal errors have to hash equally.
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
