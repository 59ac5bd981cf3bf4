/*
 * Cuts and filters UTF-8 text for callers that think in user-perceived characters.
 * ReverseGraphemes walks a text from its end with an ICU break iterator; lastNaturalBoundary uses
 * it to find a place to cut, and trimmingFromEnd to drop repeated characters. Both work in byte
 * offsets into the caller's text and copy only the piece they return. Shell pattern matching
 * stands apart and leaves the work to fnmatch.
 */
#include "KestrowCore/StringExtensions.hpp"

#include <fnmatch.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <memory>
#include <utility>

namespace kestrow {

namespace {

// Walks the user-perceived characters of a UTF-8 text backwards; offsets are
// byte offsets into the text.
class ReverseGraphemes {
public:
    explicit ReverseGraphemes(std::string_view text) : text_(text)
    {
        UErrorCode status = U_ZERO_ERROR;
        // The UText refers to the caller's bytes without copying them, so the text must outlive
        // this object.
        utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status) && iterator_) {
            iterator_->setText(utext_, status);
        }
        valid_ = U_SUCCESS(status) && iterator_ != nullptr;
        // last() moves the iterator to the end of the text and returns that offset. If ICU failed,
        // zero makes previous() report no characters.
        end_ = static_cast<std::size_t>(valid_ ? iterator_->last() : 0);
    }
    ~ReverseGraphemes()
    {
        // The iterator was set on the UText, so it is released before the UText is closed.
        iterator_.reset();
        utext_close(utext_);
    }
    // A copy would close the same UText twice.
    ReverseGraphemes(const ReverseGraphemes&) = delete;
    ReverseGraphemes& operator=(const ReverseGraphemes&) = delete;

    // The previous character as [start, end) or false at the start of the text.
    bool previous(std::size_t& start, std::size_t& end)
    {
        if (!valid_ || end_ == 0) {
            return false;
        }
        const int32_t boundary = iterator_->previous();
        if (boundary == icu::BreakIterator::DONE) {
            return false;
        }
        // Each character ends where the one after it starts: for "ab" the calls give [1, 2), then
        // [0, 1), then false.
        end = end_;
        start = static_cast<std::size_t>(boundary);
        end_ = start;
        return true;
    }

    std::string_view character(std::size_t start, std::size_t end) const { return text_.substr(start, end - start); }

private:
    std::string_view text_;
    UText* utext_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
    bool valid_ = false;
    std::size_t end_ = 0;
};

bool isWhitespaceAt(std::string_view text, std::size_t offset, std::size_t& next)
{
    int32_t index = static_cast<int32_t>(offset);
    UChar32 codePoint = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), codePoint);
    next = static_cast<std::size_t>(index);
    // Ill-formed bytes decode to a negative value and count as no whitespace, so trimming stops at
    // them.
    return codePoint >= 0 && u_isUWhiteSpace(codePoint);
}

std::string trimmedWhitespace(std::string_view text)
{
    std::size_t start = 0;
    std::size_t next = 0;
    while (start < text.size() && isWhitespaceAt(text, start, next)) {
        start = next;
    }
    std::size_t end = text.size();
    // Text made of whitespace alone leaves start at the size, so this loop is skipped and the
    // result is empty.
    while (end > start) {
        int32_t index = static_cast<int32_t>(end);
        UChar32 codePoint = 0;
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(start), index, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) {
            break;
        }
        end = static_cast<std::size_t>(index);
    }
    return std::string(text.substr(start, end - start));
}

template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<std::string_view, N>& set)
{
    for (const auto member : set) {
        if (character == member) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode)
{
    // ICU takes 32-bit offsets here, so a longer text is refused before any narrowing.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 4> sentenceEnds = {".", "!", "?", "\n"};
    static constexpr std::array<std::string_view, 5> clauseMarks = {",", ";", ":", "-", "\u2013"};

    const auto qualifies = [&](const std::string& candidate) {
        // A negative minimum counts as zero; cast directly, it would become a huge unsigned number
        // that no candidate reaches.
        return encode(candidate).size() >= static_cast<std::size_t>(std::max(minTokenCount, 0));
    };
    // Every search begins again at the end of the text with a walker of its own. Whole characters
    // are compared, so a mark joined to a combining accent does not match.
    const auto lastCharacter = [&](auto&& inSet) -> std::optional<std::pair<std::size_t, std::size_t>> {
        ReverseGraphemes graphemes(text);
        std::size_t start = 0;
        std::size_t end = 0;
        while (graphemes.previous(start, end)) {
            if (inSet(graphemes.character(start, end))) {
                return std::pair{start, end};
            }
        }
        return std::nullopt;
    };

    // Only the last boundary of each kind is tried.
    if (const auto mark = lastCharacter([](std::string_view c) { return isOneOf(c, sentenceEnds); })) {
        // Cutting at the end of the mark keeps it. For "One. Two, three four" the candidates are
        // "One.", then "One. Two,", then "One. Two, three". A line feed used as the mark is
        // trimmed off again.
        std::string candidate = trimmedWhitespace(text.substr(0, mark->second));
        if (qualifies(candidate)) {
            return candidate;
        }
    }
    if (const auto mark = lastCharacter([](std::string_view c) { return isOneOf(c, clauseMarks); })) {
        std::string candidate = trimmedWhitespace(text.substr(0, mark->second));
        if (qualifies(candidate)) {
            return candidate;
        }
    }
    if (const auto blank = lastCharacter([](std::string_view c) { return c == " "; })) {
        // The cut lies before the blank, unlike the two above.
        std::string candidate = trimmedWhitespace(text.substr(0, blank->first));
        if (qualifies(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto)
{
    // An empty character could never equal one from the text, so the text is returned unchanged.
    if (upto <= 0 || character.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(text);
    }
    ReverseGraphemes graphemes(text);
    std::size_t kept = text.size();
    std::size_t start = 0;
    std::size_t end = 0;
    // With "a...", "." and upto 2, kept goes from 4 to 3 to 2 and "a." remains.
    for (int removed = 0; removed < upto && graphemes.previous(start, end); ++removed) {
        if (graphemes.character(start, end) != character) {
            break;
        }
        kept = start;
    }
    return std::string(text.substr(0, kept));
}

std::vector<std::string> matching(const std::vector<std::string>& texts, const std::string& glob)
{
    std::vector<std::string> matches;
    for (const auto& text : texts) {
        // Any nonzero result leaves the text out, whether it means no match or an error.
        if (::fnmatch(glob.c_str(), text.c_str(), 0) == 0) {
            matches.push_back(text);
        }
    }
    return matches;
}

} // namespace kestrow
