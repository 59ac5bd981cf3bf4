#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmora::app {

// The documents a later launch hands to the running instance: a QStringList as
// QDataStream writes it (a big-endian 32-bit count, then each path as a 32-bit
// byte count, or all ones for a null text, and its UTF-16), bounded so that
// whatever connects to the instance's socket costs it little. A path goes as
// LocalFilePath::toText() writes it, so that a name that is not UTF-8 arrives
// byte for byte. Read as it arrives: each byte is looked at once, and a count
// or length beyond the bounds is refused before anything is kept for it; so
// is a path holding a NUL.
class HandOverMessage {
public:
    // Only the first document is opened; the bounds leave room for the lists a
    // desktop or a shell glob passes.
    static constexpr std::uint32_t maximumDocuments = 1024;
    static constexpr std::size_t maximumBytes = std::size_t{1} << 20;

    enum class Status { incomplete, complete, refused };

    // The message naming as many of the documents, from the first, as the bounds
    // hold; one holding a NUL byte names no file and is left out.
    [[nodiscard]] static QByteArray encode(const std::vector<std::filesystem::path>& documents);

    // Takes the next bytes of the message. Once it is complete or refused the
    // status stays, and bytes after it are ignored.
    Status read(QByteArrayView bytes);
    [[nodiscard]] Status status() const { return status_; }
    // The documents named, once complete.
    [[nodiscard]] const std::vector<std::filesystem::path>& documents() const { return documents_; }

private:
    // Reads the whole fields in pending_; false when one breaks the bounds.
    bool readFields();

    // The bytes not read yet: part of the count or of one path, and what arrived with it.
    QByteArray pending_;
    // The message's bytes read before pending_.
    std::size_t consumed_ = 0;
    std::optional<std::uint32_t> count_;
    std::vector<std::filesystem::path> documents_;
    Status status_ = Status::incomplete;
};

} // namespace velmora::app
