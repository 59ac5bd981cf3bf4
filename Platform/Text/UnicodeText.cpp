#include "Platform/Text/UnicodeText.hpp"

#include "Platform/Text/UTF8CodePoints.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace platform {
namespace {

UChar32 codePointAt(std::string_view text, std::size_t offset, std::size_t& length) { return UTF8CodePoints::at(text, offset, length); }

UChar32 codePointBefore(std::string_view text, std::size_t offset, std::size_t& length)
{
    return UTF8CodePoints::before(text, offset, length);
}

// The property's code point map is a plain trie lookup, several times
// cheaper than the general property query.
std::int32_t graphemeClusterBreak(UChar32 codePoint)
{
    static const UCPMap* const map = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UCPMap* created = u_getIntPropertyMap(UCHAR_GRAPHEME_CLUSTER_BREAK, &status);
        return U_SUCCESS(status) ? created : nullptr;
    }();
    if (map == nullptr) {
        return u_getIntPropertyValue(codePoint, UCHAR_GRAPHEME_CLUSTER_BREAK);
    }
    return static_cast<std::int32_t>(ucpmap_get(map, codePoint));
}

// One character break iterator per thread: creating one costs far more than
// a whole count, and an iterator must not be shared between threads.
icu::BreakIterator* characterBreaks()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            created.reset();
        }
        return created;
    }();
    return iterator.get();
}

// Points the thread's iterator at a UTF-8 text for the lifetime of the scan.
// The iterator keeps only a shallow reference to the bytes, which the next
// scan replaces before any use.
class BreakScan {
public:
    explicit BreakScan(std::string_view text)
    {
        // Break positions are 32-bit in ICU.
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status);
        icu::BreakIterator* breaks = characterBreaks();
        if (U_FAILURE(status) || breaks == nullptr) {
            return;
        }
        breaks->setText(&text_, status);
        if (U_SUCCESS(status)) {
            breaks_ = breaks;
        }
    }
    ~BreakScan() { utext_close(&text_); }
    BreakScan(const BreakScan&) = delete;
    BreakScan& operator=(const BreakScan&) = delete;

    // Null when ICU could not take the text.
    [[nodiscard]] icu::BreakIterator* breaks() const noexcept { return breaks_; }

private:
    UText text_ = UTEXT_INITIALIZER;
    icu::BreakIterator* breaks_ = nullptr;
};

std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t offset = 0, length = 0; offset < text.size(); offset += length) {
        codePointAt(text, offset, length);
        ++count;
    }
    return count;
}

std::size_t countWithBreakIterator(std::string_view text)
{
    BreakScan scan(text);
    icu::BreakIterator* breaks = scan.breaks();
    if (breaks == nullptr) {
        return codePointCount(text);
    }
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

} // namespace

bool isWhitespaceOrNewline(char32_t codePoint) noexcept
{
    if (codePoint < 0x80) {
        return codePoint == U' ' || (codePoint >= U'\t' && codePoint <= U'\r');
    }
    return codePoint <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

std::string trimmingWhitespaceAndNewlines(std::string_view text)
{
    std::size_t length = 0;
    while (!text.empty()) {
        const UChar32 codePoint = codePointAt(text, 0, length);
        if (codePoint < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(codePoint))) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const UChar32 codePoint = codePointBefore(text, text.size(), length);
        if (codePoint < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(codePoint))) {
            break;
        }
        text.remove_suffix(length);
    }
    return std::string(text);
}

std::size_t graphemeCount(std::string_view text)
{
    // Between two code points whose break class is Other or Control there is
    // always a boundary, apart from "\r\n"; that covers ASCII, Cyrillic,
    // precomposed Latin, CJK and most single emoji without asking ICU.
    std::size_t count = 0;
    bool afterCarriageReturn = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            if (!(afterCarriageReturn && byte == '\n')) {
                ++count;
            }
            afterCarriageReturn = byte == '\r';
            ++offset;
            continue;
        }
        std::size_t length = 0;
        const UChar32 codePoint = codePointAt(text, offset, length);
        if (codePoint < 0) {
            return countWithBreakIterator(text);
        }
        const std::int32_t kind = graphemeClusterBreak(codePoint);
        if (kind != U_GCB_OTHER && kind != U_GCB_CONTROL) {
            return countWithBreakIterator(text);
        }
        ++count;
        afterCarriageReturn = false;
        offset += length;
    }
    return count;
}

bool breaksGraphemesBetween(std::string_view left, std::string_view right)
{
    if (left.empty() || right.empty()) {
        return true;
    }
    std::size_t length = 0;
    const UChar32 before = codePointBefore(left, left.size(), length);
    const UChar32 after = codePointAt(right, 0, length);
    if (before < 0 || after < 0) {
        // A cut sequence may complete across the seam.
        return false;
    }
    const std::int32_t beforeKind = graphemeClusterBreak(before);
    const std::int32_t afterKind = graphemeClusterBreak(after);
    if (beforeKind == U_GCB_CR) {
        return afterKind != U_GCB_LF;
    }
    if (beforeKind == U_GCB_LF || beforeKind == U_GCB_CONTROL) {
        return true;
    }
    if (afterKind == U_GCB_CONTROL || afterKind == U_GCB_CR || afterKind == U_GCB_LF) {
        return true;
    }
    // No rule joins an ASCII character of class Other to what precedes it
    // (it is not a mark, joiner, jamo, regional indicator, pictograph or
    // conjunct consonant), except a prepended mark, which takes anything.
    if (after < 0x80 && afterKind == U_GCB_OTHER) {
        return beforeKind != U_GCB_PREPEND;
    }
    // Any other class before the seam can take part in a rule with context
    // (joiners, regional-indicator pairs, Hangul syllables, prepended marks,
    // conjunct linkers), so only Other is certain.
    return beforeKind == U_GCB_OTHER && afterKind != U_GCB_EXTEND && afterKind != U_GCB_ZWJ && afterKind != U_GCB_SPACING_MARK;
}

bool isGraphemeBoundary(std::string_view text, std::size_t offset)
{
    if (offset > text.size()) {
        return false;
    }
    if (offset == 0 || offset == text.size()) {
        return true;
    }
    if (breaksGraphemesBetween(text.substr(0, offset), text.substr(offset))) {
        return true;
    }
    BreakScan scan(text);
    icu::BreakIterator* breaks = scan.breaks();
    if (breaks == nullptr) {
        // Too long for ICU: settle for code point boundaries.
        std::size_t length = 0;
        return codePointAt(text, offset, length) >= 0 && codePointBefore(text, offset, length) >= 0;
    }
    return breaks->isBoundary(static_cast<std::int32_t>(offset)) != 0;
}

bool hasGraphemeSuffix(std::string_view text, std::string_view suffix)
{
    return text.ends_with(suffix) && isGraphemeBoundary(text, text.size() - suffix.size());
}

} // namespace platform
