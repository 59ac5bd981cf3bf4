#include "Platform/Text/Excerpt.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <streambuf>

namespace platform::Excerpt {
namespace {

// The one way every excerpt is made. `head` holds the first bytes of a value of
// `length` bytes (at least maximumLength + 1 when the value is longer).
std::string bounded(std::string_view head, std::size_t length, std::string_view quote)
{
    std::string text(quote);
    if (length <= maximumLength) {
        text += head.substr(0, length);
        text += quote;
        return text;
    }
    text += Excerpt::head(head, maximumLength);
    text += "…";
    text += quote;
    return text + " (" + std::to_string(length) + " bytes)";
}

// Keeps the first bytes written and counts the rest.
class Head : public std::streambuf {
public:
    [[nodiscard]] std::string_view text() const { return kept_; }
    [[nodiscard]] std::size_t length() const { return length_; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        const auto size = static_cast<std::size_t>(count);
        if (kept_.size() <= maximumLength) kept_.append(bytes, std::min(size, maximumLength + 1 - kept_.size()));
        length_ += size;
        return count;
    }
    int_type overflow(int_type byte) override
    {
        if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
        const char character = traits_type::to_char_type(byte);
        xsputn(&character, 1);
        return byte;
    }

private:
    std::string kept_;
    std::size_t length_ = 0;
};

} // namespace

std::string_view head(std::string_view text, std::size_t bytes) noexcept
{
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    // Back off continuation bytes, so the cut never splits a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string of(std::string_view text) { return bounded(text, text.size(), ""); }

std::string quoted(std::string_view text) { return bounded(text, text.size(), "\""); }

std::string ofJSON(const nlohmann::json& value)
{
    Head head;
    std::ostream stream(&head);
    stream << value;
    return bounded(head.text(), head.length(), "");
}

} // namespace platform::Excerpt
