#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::app {

// One declared type of a pasteboard item with its bytes; absent when the item
// declares the type but cannot give data for it.
struct PasteboardEntry {
    std::string type;
    std::optional<std::vector<std::uint8_t>> data;
};

// One item: its declared types in order.
using PasteboardItem = std::vector<PasteboardEntry>;

// The system clipboard as the project model uses it; the windows implement
// it over QClipboard. Main thread only. Everything read from it is outside
// input.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Replaces the whole content with one plain text.
    virtual void setPlainText(const std::string& text) = 0;
    // Replaces the whole content with one item holding `data` under `type`.
    virtual void setData(const std::string& type, std::span<const std::uint8_t> data) = 0;
    // The items in order; empty when the clipboard holds nothing.
    [[nodiscard]] virtual std::vector<PasteboardItem> items() const = 0;
    // Grows with every change of the content, by this process or another.
    [[nodiscard]] virtual std::int64_t changeCount() const = 0;
};

} // namespace velmora::app
